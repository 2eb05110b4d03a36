/*
 * Runs a tabbed options dialog over the configuration singleton: the constructor builds the
 * controls, Initialize fills them from the stored entries, and OK carries them back. OK first
 * checks the typed values, then sets the entries, writes them, and afterwards starts the work that
 * a changed value calls for, such as requests, a synchronisation or a restart. Effects outside the
 * dialog mostly go through the replaceable functions in GServices, which are looked up at the
 * moment of use. Initialize has to run once, after construction and before the dialog is shown,
 * because the constructor loads no values. The colour and folder-count buttons take effect at
 * once, so Cancel does not undo them.
 */
#include "ZuD/FormOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumGlobal.h"
#include "Lum/LumLog.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/CltOutlookConfig.h"
#include "Mdv/CltItemPreview.h"
#include "Mdv/FramePreview.h"
#include "Zu/ZuCatalogId.h"
#include "Zu/ZuCommand.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuGlobal.h"
#include "Zu/ZuRelativeDate.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltSummaryTree.h"
#include "ZuC/CltSync.h"
#include "ZuC/CltTrayManager.h"
#include "ZuC/CltWordIndex.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuD/FormCatalogOpen.h"
#include "ZuS/Srv/Txn.h"
#include "ZuS/Srv/ZuEvent.h"
#include "ZuS/Srv/ZuRouter.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnFolderMessages.h"

namespace {

// Shared by every instance of the dialog. Read it through Services(), which fills it on first use;
// before that its members are empty functions and calling one would throw.
TrZuDOptionsServices GServices;

// Shorthand for the one configuration object. The dialog keeps pointers to its entries in
// FWorkflowChecks and FAlertChecks, so they must outlive the form.
TZuConfiguration& Cfg() { return TZuConfiguration::Instance(); }

// Day 0 of the stored date numbers: whole days are counted from here and the fraction is the time
// of day. Day 2 is therefore 1 January 1900.
const QDate C_DateBase(1899, 12, 30);

// Floor drops the time of day: 2.75 gives the same date as 2.0. ToDays returns the whole number,
// so a round trip through the two loses the fraction, and ApplyChanges has to restore it.
QDate ToQDate(double Value) { return C_DateBase.addDays(int64_t(std::floor(Value))); }
double ToDays(const QDate& D) { return double(C_DateBase.daysTo(D)); }

// The position is the stored value of the week start, 0 for Monday to 6 for Sunday. Reordering the
// names would change the meaning of values already stored.
constexpr const char* C_WeekDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                      "Friday", "Saturday", "Sunday"};
// Runs opposite to the stored size: position 0, "Largest", is stored as 4 and position 4,
// "Smallest", as 0. LoadControls and ApplyChanges both convert with 4 minus the value.
constexpr const char* C_HtmlSizes[] = {"Largest", "Larger", "Medium", "Smaller", "Smallest"};
// The sizes of the setting's range (C_ZuPaneFontSizeMin to C_ZuPaneFontSizeMax).
constexpr const char* C_PaneSizes[] = {"Default", "8", "9", "10", "11", "12", "14", "16"};
// The text itself is stored, not the position. SoundSchemeChanged compares with "Custom", so that
// entry must keep its spelling.
constexpr const char* C_SoundSchemes[] = {"Bells", "Voices", "Animals", "Robots", "Custom"};

// The colours every box offers (Delphi's standard and extended colours).
const std::vector<std::pair<const char*, uint32_t>>& StandardColors() {
  // Values have blue in the high byte and red in the low one, 0x00BBGGRR, which is why Red is
  // 0x0000FF and Blue is 0xFF0000. TZuDColorBox::ToQColor relies on this order.
  static const std::vector<std::pair<const char*, uint32_t>> L = {
      {"Black", 0x000000},  {"Maroon", 0x000080},      {"Green", 0x008000},
      {"Olive", 0x008080},  {"Navy", 0x800000},        {"Purple", 0x800080},
      {"Teal", 0x808000},   {"Gray", 0x808080},        {"Silver", 0xC0C0C0},
      {"Red", 0x0000FF},    {"Lime", 0x00FF00},        {"Yellow", 0x00FFFF},
      {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF},     {"Aqua", 0xFFFF00},
      {"White", 0xFFFFFF},  {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6},
      {"Cream", 0xF0FBFF},  {"Medium Gray", 0xA4A0A0}};
  return L;
}

// Builds the functions that act on the running program. PlainTextFont, FilterColorChanged and
// InvalidateContents are not set here, so their callers test them before the call.
TrZuDOptionsServices DefaultServices() {
  TrZuDOptionsServices S;
  // Without a router or a session the request is dropped silently, so the dialog can also be used
  // with no catalog open.
  S.RunRequest = [](TZuSession* Session, TTxn& Txn) {
    if (Router && Session) Router->Process(Session, Txn, zuImmediateEvents);
  };
  // The word index is scheduled only when asked for; the full synchronisation is queued in either
  // case.
  S.QueueFullSync = [](bool WordIndex) {
    TCltSyncTask::QueueSyncBackground(zuSyncFull, 0, false);
    if (WordIndex) TCltWordIndexTask::ScheduleNextWordNow();
  };
  // The result tells whether an active preview took the size. On false, ApplyChanges stores the
  // size itself, so a replacement must not return true without having dealt with it.
  S.PreviewFontSize = [](int32_t Size) {
    ICltDockingManager* M = TCltContent::DockingManager();
    auto* Preview = M ? dynamic_cast<TCltItemPreview*>(M->GetActiveItemPreview()) : nullptr;
    if (!Preview) return false;
    Preview->SetFontSize(TeZuFontSize(Size));
    return true;
  };
  S.RefreshActiveList = [] {
    ICltDockingManager* M = TCltContent::DockingManager();
    if (TCltContent* List = M ? M->GetActiveList() : nullptr) List->RefreshContent(cltForcedRefresh);
  };
  // ApplyChanges passes 0 when marking as read after viewing is off. Without an active tree
  // nothing happens.
  S.SetReadTimerInterval = [](int32_t Seconds) {
    if (TCltSummaryTree* Tree = TCltSummaryList::ActiveTree()) Tree->SetIsReadTimerInterval(Seconds);
  };
  // The flag is set before the close, so that whatever runs during the closing of the main window
  // already finds it.
  S.Restart = [] {
    RestartUsingMutex = true;
    if (QWidget* Main = LumUiMainForm()) Main->close();
  };
  S.YourAddresses = [] { TCltDialogRegistry::Show("YourAddresses"); };
  S.CustomSounds = [] { TCltTrayManager::InitializeRegistryForCustomSounds(); };
  // Without an Outlook configuration the answer is false, and the option to close with Outlook
  // stays available.
  S.OutlookBefore2007 = [] {
    return OutlookConfig && OutlookConfig->OutlookVersion() < cltOutlook2007;
  };
  S.BrowserViewerAvailable = [] { return TFramePreview::IsMicrosoftViewerAvailable(); };
  return S;
}

// Fills GServices on the first call and returns the same object afterwards, so a reference taken
// from here sees later replacements by SetServices.
const TrZuDOptionsServices& Services() {
  static bool Made = false;
  if (!Made) {
    GServices = DefaultServices();
    Made = true;
  }
  return GServices;
}

QGroupBox* Group(const char* Title, QWidget* Parent) { return new QGroupBox(Title, Parent); }

}  // namespace

// ---- Colour box ------------------------------------------------------------------------------

TZuDColorBox::TZuDColorBox(QWidget* Parent) : QComboBox(Parent) { setMinimumWidth(150); }

// A value with anything in its top byte is not a plain colour and is shown as the palette's window
// text colour. Otherwise the bytes are unpacked from the low end: 0xF0CAA6 gives red 166, green
// 202 and blue 240.
QColor TZuDColorBox::ToQColor(uint32_t Value) {
  if (Value & 0xFF000000) return QApplication::palette().color(QPalette::WindowText);
  return QColor(Value & 0xFF, (Value >> 8) & 0xFF, (Value >> 16) & 0xFF);
}

// Keeps the original number as item data, so a value with the top byte set comes back unchanged
// from SelectedColor although its swatch shows an ordinary colour.
void TZuDColorBox::AddColor(const QString& Name, uint32_t Value) {
  QPixmap Swatch(14, 14);
  Swatch.fill(ToQColor(Value));
  QPainter P(&Swatch);
  P.setPen(Qt::black);
  // The outline covers pixels 0 to 13, the edge of the 14 by 14 swatch, and keeps white or pale
  // colours visible against the list.
  P.drawRect(0, 0, 13, 13);
  // The data type must match the one SelectColor searches with.
  addItem(QIcon(Swatch), Name, QVariant::fromValue<qulonglong>(Value));
}

// Selects the first entry with this value. A value not in the list is appended as "Custom" and
// selected, so a stored colour unknown to the box survives an OK.
void TZuDColorBox::SelectColor(uint32_t Value) {
  int Index = findData(QVariant::fromValue<qulonglong>(Value));
  if (Index < 0) {
    AddColor("Custom", Value);
    Index = count() - 1;
  }
  setCurrentIndex(Index);
}

// An empty box has no current data and yields 0, which is black. Read it only after the colours
// have been added.
uint32_t TZuDColorBox::SelectedColor() const {
  return uint32_t(currentData().toULongLong());
}

// ---- The dialog ------------------------------------------------------------------------------

void TFormOptions::SetServices(const TrZuDOptionsServices& S) {
  // Called for its side effect: it marks the defaults as made. Otherwise the first later call of
  // Services() would build them again and overwrite what is set here.
  Services();
  const TrZuDOptionsServices D = DefaultServices();
  // Replaces the whole set. Members left empty by S do not keep an earlier replacement but return
  // to the defaults in D.
  GServices = S;
  // Members left empty keep their defaults, except the hooks whose default is "nothing".
  if (!GServices.RunRequest) GServices.RunRequest = D.RunRequest;
  if (!GServices.QueueFullSync) GServices.QueueFullSync = D.QueueFullSync;
  if (!GServices.PreviewFontSize) GServices.PreviewFontSize = D.PreviewFontSize;
  if (!GServices.RefreshActiveList) GServices.RefreshActiveList = D.RefreshActiveList;
  if (!GServices.SetReadTimerInterval) GServices.SetReadTimerInterval = D.SetReadTimerInterval;
  if (!GServices.Restart) GServices.Restart = D.Restart;
  if (!GServices.YourAddresses) GServices.YourAddresses = D.YourAddresses;
  if (!GServices.CustomSounds) GServices.CustomSounds = D.CustomSounds;
  if (!GServices.OutlookBefore2007) GServices.OutlookBefore2007 = D.OutlookBefore2007;
  if (!GServices.BrowserViewerAvailable)
    GServices.BrowserViewerAvailable = D.BrowserViewerAvailable;
}

// Works before the first use as well: Services() would then just assign the same defaults once
// more.
void TFormOptions::ResetServices() { GServices = DefaultServices(); }

// Creates the controls only; no stored value reaches them until Initialize. The parent pointer
// makes the dialog own its widgets.
TFormOptions::TFormOptions(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("FormOptions");
  setWindowTitle("Options");
  auto* Layout = new QVBoxLayout(this);
  Tabs = new QTabWidget(this);
  Layout->addWidget(Tabs, 1);
  // The order of these calls is the order of the tabs. They also have to precede the event filter
  // loop below, which reaches just the widgets that exist by then.
  BuildGeneral();
  BuildReadingPane();
  BuildFormat();
  BuildMisc();
  BuildHidden();
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  ButtonOK = new QPushButton("OK", this);
  // Enter triggers OK from fields that do not handle the key themselves.
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonHelp = new QPushButton("&Help", this);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Buttons->addWidget(ButtonHelp);
  Layout->addLayout(Buttons);
  connect(ButtonOK, &QPushButton::clicked, this, &TFormOptions::ButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, &TFormOptions::ShowHelp);
  // Ctrl+Alt+H anywhere in the dialog opens the hidden page.
  for (QWidget* W : findChildren<QWidget*>()) W->installEventFilter(this);
  // The base size for a pane font of 8; ScaleByPaneFont multiplies it for other sizes.
  resize(520, 480);
}

TFormOptions::~TFormOptions() = default;

void TFormOptions::BuildGeneral() {
  PageGeneral = new QWidget;
  auto* L = new QVBoxLayout(PageGeneral);
  auto* Startup = Group(" Startup ", PageGeneral);
  auto* S = new QVBoxLayout(Startup);
  CheckForUpdatesOnStartup = new QCheckBox("Check for KEP updates on startup", Startup);
  CheckOpenMruCatalogOnStartup =
      new QCheckBox("Open most recently used catalog on startup", Startup);
  CheckOptionsOnOutlookStartup = new QCheckBox("Start %0:s when Outlook starts", Startup);
  CheckOptionsSyncOnStartup = new QCheckBox("Fast synchronize on startup", Startup);
  ShutdownOnOLShutdown = new QCheckBox("Close KEP when Outlook closes", Startup);
  for (QCheckBox* C : {CheckForUpdatesOnStartup, CheckOpenMruCatalogOnStartup,
                       CheckOptionsOnOutlookStartup, CheckOptionsSyncOnStartup,
                       ShutdownOnOLShutdown})
    S->addWidget(C);
  auto* More = new QLabel("<A href=\"42\">More info</A>", Startup);
  // The help topic comes from the number in the lambda. The link's own address is not read, so the
  // two have to be kept equal by hand.
  connect(More, &QLabel::linkActivated, this, [] { ZuDShowHelp(42); });
  S->addWidget(More);
  L->addWidget(Startup);

  auto* Index = Group(" Word index ", PageGeneral);
  auto* I = new QHBoxLayout(Index);
  I->addWidget(new QLabel("Automatically update word index every", Index));
  EditOptionsIndexFrequency = new QLineEdit(Index);
  EditOptionsIndexFrequency->setMaximumWidth(60);
  // Digits and "-" only (-1: after each fast synchronisation).
  EditOptionsIndexFrequency->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[-0-9]*"), EditOptionsIndexFrequency));
  I->addWidget(EditOptionsIndexFrequency);
  I->addWidget(new QLabel("minutes", Index));
  I->addStretch();
  L->addWidget(Index);

  auto* Confirm = Group(" Confirmations ", PageGeneral);
  auto* C = new QVBoxLayout(Confirm);
  CheckConfirmMessageDelete = new QCheckBox("Warn before permanently deleting messages", Confirm);
  CheckConfirmFolderCombine = new QCheckBox("Warn before combining folders", Confirm);
  C->addWidget(CheckConfirmMessageDelete);
  C->addWidget(CheckConfirmFolderCombine);
  L->addWidget(Confirm);

  auto* Addresses = Group(" Your addresses ", PageGeneral);
  auto* A = new QHBoxLayout(Addresses);
  A->addWidget(new QLabel("Ensure %0:s knows all your addresses", Addresses), 1);
  ButtonYourAddresses = new QPushButton("Your Addresses...", Addresses);
  A->addWidget(ButtonYourAddresses);
  // Services() is asked at the click and not while building, so a function set after construction
  // is the one that runs.
  connect(ButtonYourAddresses, &QPushButton::clicked, this,
          [] { ZuDRunGuarded([] { Services().YourAddresses(); }); });
  L->addWidget(Addresses);

  auto* Ribbon = Group(" Toolbar / Ribbon Layout  ", PageGeneral);
  auto* R = new QVBoxLayout(Ribbon);
  CheckUseRibbonGUI = new QCheckBox("Use Ribbon", Ribbon);
  R->addWidget(CheckUseRibbonGUI);
  // Hidden explicitly, so the group stays out of sight when its page is shown. Its box is checked
  // by Initialize and the entry is stored as true on OK.
  Ribbon->hide();
  L->addWidget(Ribbon);
  L->addStretch();
  Tabs->addTab(PageGeneral, "General");
}

void TFormOptions::BuildReadingPane() {
  PageReadingPane = new QWidget;
  auto* L = new QVBoxLayout(PageReadingPane);
  auto* Html = Group(" HTML ", PageReadingPane);
  auto* H = new QGridLayout(Html);
  CheckHtmlViewer = new QCheckBox("Use internal HTML viewer", Html);
  CheckUseProxyServer = new QCheckBox("Use a proxy server to access the web:", Html);
  EditProxyAddress = new QLineEdit(Html);
  EditProxyPort = new QLineEdit(Html);
  EditProxyPort->setMaximumWidth(70);
  CheckGetInternetImages =
      new QCheckBox("Get images from the web when displaying HTML messages", Html);
  ComboHtmlFontSize = new QComboBox(Html);
  for (const char* S : C_HtmlSizes) ComboHtmlFontSize->addItem(S);
  H->addWidget(CheckHtmlViewer, 0, 0, 1, 4);
  H->addWidget(CheckUseProxyServer, 1, 0, 1, 4);
  H->addWidget(new QLabel("Proxy Address:", Html), 2, 0);
  H->addWidget(EditProxyAddress, 2, 1);
  H->addWidget(new QLabel("Port:", Html), 2, 2);
  H->addWidget(EditProxyPort, 2, 3);
  H->addWidget(CheckGetInternetImages, 3, 0, 1, 4);
  H->addWidget(new QLabel("Relative text size for HTML text:", Html), 4, 0, 1, 2);
  H->addWidget(ComboHtmlFontSize, 4, 2, 1, 2);
  auto* More = new QLabel("<A href=\"88\">More info</A>", Html);
  connect(More, &QLabel::linkActivated, this, [] { ZuDShowHelp(88); });
  H->addWidget(More, 5, 0);
  // The clicked signal comes from the user's clicks and not from setChecked, which is why
  // LoadControls calls ViewerRules itself after filling these boxes.
  connect(CheckHtmlViewer, &QCheckBox::clicked, this, &TFormOptions::ViewerRules);
  connect(CheckUseProxyServer, &QCheckBox::clicked, this, &TFormOptions::ViewerRules);
  L->addWidget(Html);

  auto* Plain = Group(" Plain Text ", PageReadingPane);
  auto* P = new QHBoxLayout(Plain);
  P->addStretch();
  ButtonPlainTextFont = new QPushButton("Font...", Plain);
  P->addWidget(ButtonPlainTextFont);
  // There is no default for this service; while it is empty the button does nothing.
  connect(ButtonPlainTextFont, &QPushButton::clicked, this, [] {
    if (Services().PlainTextFont) ZuDRunGuarded([] { Services().PlainTextFont(); });
  });
  L->addWidget(Plain);

  auto* Preview = Group(" Item preview ", PageReadingPane);
  auto* V = new QVBoxLayout(Preview);
  CheckBoxEnableExcludedItems =
      new QCheckBox("Enable excluded folder items preview (not recommended)", Preview);
  V->addWidget(CheckBoxEnableExcludedItems);
  L->addWidget(Preview);

  auto* Compact = Group(" Compact layout ", PageReadingPane);
  auto* CL = new QHBoxLayout(Compact);
  RadioCompactAuto = new QRadioButton("Automatic", Compact);
  RadioCompactAlways = new QRadioButton("Always (multi line)", Compact);
  RadioCompactNever = new QRadioButton("Never (single line)", Compact);
  // The three buttons exclude one another because they share the group box as parent. Moving one
  // to another parent would break that.
  for (QRadioButton* R : {RadioCompactAuto, RadioCompactAlways, RadioCompactNever})
    CL->addWidget(R);
  L->addWidget(Compact);

  auto* Font = Group("Font Size KEP Panes", PageReadingPane);
  auto* F = new QHBoxLayout(Font);
  F->addWidget(new QLabel("Set font size for text in KEP panes:", Font));
  cbFontSizeKepPanes = new QComboBox(Font);
  // The user can type a size that is not in the list, so the text is checked by ReadTypedValues
  // before anything uses it.
  cbFontSizeKepPanes->setEditable(true);
  for (const char* S : C_PaneSizes) cbFontSizeKepPanes->addItem(S);
  F->addWidget(cbFontSizeKepPanes);
  F->addStretch();
  L->addWidget(Font);
  L->addStretch();
  Tabs->addTab(PageReadingPane, "Reading Pane");
}

void TFormOptions::BuildFormat() {
  PageFormat = new QWidget;
  auto* L = new QVBoxLayout(PageFormat);
  auto* Colors = Group(" Colors ", PageFormat);
  auto* C = new QGridLayout(Colors);
  // Holds the addresses of the member pointers, so that the loop can create each box and assign it
  // to its member in one place. The order here is the order on the page.
  struct {
    const char* Caption;
    TZuDColorBox** Box;
  } Rows[] = {{"Sent messages: ", &ComboSentColor},
              {"Received messages: ", &ComboReceivedColor},
              {"Filter background:", &ComboFilterBackgroundColor},
              {"Conversation Parent:", &ComboCParentColor},
              {"Conversation Child:", &ComboCChildColor},
              {"Snoozed Item:", &ComboSnoozeColor},
              {"Snooze elapsed:", &ComboSnoozeExpireColor}};
  // Two columns of boxes: label and box side by side.
  int Row = 0;
  for (auto& R : Rows) {
    *R.Box = new TZuDColorBox(Colors);
    // Even rows take grid columns 0 and 1, odd rows 2 and 3. Row 5, "Snoozed Item:", lands in grid
    // row 2 with its label in column 2 and its box in column 3.
    const int Col = (Row % 2) * 2;
    C->addWidget(new QLabel(R.Caption, Colors), Row / 2, Col);
    C->addWidget(*R.Box, Row / 2, Col + 1);
    ++Row;
  }
  ButtonApplyColor = new QPushButton("Apply", Colors);
  // Seven colours leave the right half of grid row 3 free, and the button sits there. An eighth
  // colour would land in the same cell.
  C->addWidget(ButtonApplyColor, 3, 3, Qt::AlignRight);
  connect(ButtonApplyColor, &QPushButton::clicked, this, &TFormOptions::ButtonApplyColorClick);
  L->addWidget(Colors);

  auto* Dates = Group(" Dates ", PageFormat);
  auto* D = new QGridLayout(Dates);
  // Both captions stay empty until LoadControls writes them, since they show the current time as
  // an example.
  RadioRelativeDates = new QRadioButton(Dates);
  RadioAbsoluteDates = new QRadioButton(Dates);
  ComboWeekBegin = new QComboBox(Dates);
  for (const char* Day : C_WeekDays) ComboWeekBegin->addItem(Day);
  D->addWidget(RadioRelativeDates, 0, 0, 1, 2);
  D->addWidget(RadioAbsoluteDates, 1, 0, 1, 2);
  D->addWidget(new QLabel("Week begins on: ", Dates), 2, 0);
  D->addWidget(ComboWeekBegin, 2, 1);
  L->addWidget(Dates);

  auto* Names = Group(" Name format ", PageFormat);
  auto* N = new QGridLayout(Names);
  ComboFormatFolderNames = new QComboBox(Names);
  ComboFormatSummaryNames = new QComboBox(Names);
  // Both boxes are filled in the order of NameFormats(), so an index in a box is also a position
  // in that list. LoadControls depends on this.
  for (QComboBox* Combo : {ComboFormatFolderNames, ComboFormatSummaryNames})
    for (const auto& F : NameFormats()) Combo->addItem(NameFormatText(F));
  N->addWidget(new QLabel("Folder list:", Names), 0, 0);
  N->addWidget(ComboFormatFolderNames, 0, 1);
  N->addWidget(new QLabel("Item list:", Names), 1, 0);
  N->addWidget(ComboFormatSummaryNames, 1, 1);
  L->addWidget(Names);

  auto* Counts = Group(" Folder count ", PageFormat);
  auto* FC = new QGridLayout(Counts);
  RadioUnreadDefault = new QRadioButton("Unread count e.g. (12)", Counts);
  RadioTotalDefault = new QRadioButton("Total count e.g. [18]", Counts);
  RadioBothDefault = new QRadioButton("Show both e.g. (12 of 18)", Counts);
  btDefaultCountToAllFolders = new QPushButton("Apply to all folders now...", Counts);
  FC->addWidget(RadioUnreadDefault, 0, 0);
  FC->addWidget(RadioTotalDefault, 1, 0);
  FC->addWidget(RadioBothDefault, 2, 0);
  FC->addWidget(btDefaultCountToAllFolders, 2, 1, Qt::AlignRight);
  // Takes effect as soon as it is confirmed, on all folders, and apart from the default that OK
  // stores.
  connect(btDefaultCountToAllFolders, &QPushButton::clicked, this,
          &TFormOptions::DefaultCountToAllFolders);
  L->addWidget(Counts);
  CheckBoxAddStoreName =
      new QCheckBox("Add store name to Outlook folders (restart needed)", PageFormat);
  // Not shown, yet loaded and stored like the others. ApplyChanges still compares it to decide on
  // a restart.
  CheckBoxAddStoreName->hide();
  L->addStretch();
  Tabs->addTab(PageFormat, "Format");
}

void TFormOptions::BuildMisc() {
  PageMisc = new QWidget;
  auto* L = new QVBoxLayout(PageMisc);
  auto* Sync = Group(" Synchronize options ", PageMisc);
  auto* S = new QGridLayout(Sync);
  cbSyncTimeLimit = new QCheckBox("Use time limit for old messages", Sync);
  dtSyncTimeLimit = new QDateEdit(Sync);
  dtSyncTimeLimit->setCalendarPopup(true);
  // Keeps the picked day at 0 or above in the stored day count.
  dtSyncTimeLimit->setMinimumDate(C_DateBase);
  cbWordIndAfter = new QCheckBox("Update word index after full sync", Sync);
  S->addWidget(cbSyncTimeLimit, 0, 0, 1, 2);
  S->addWidget(new QLabel("Do not synchronize messages older than", Sync), 1, 0);
  S->addWidget(dtSyncTimeLimit, 1, 1);
  S->addWidget(cbWordIndAfter, 2, 0, 1, 2);
  // LoadControls calls SyncLimitRules itself, because setChecked does not raise clicked.
  connect(cbSyncTimeLimit, &QCheckBox::clicked, this, &TFormOptions::SyncLimitRules);
  L->addWidget(Sync);
  auto* Window = Group(" Window ", PageMisc);
  auto* W = new QVBoxLayout(Window);
  cbHideOnMinimize = new QCheckBox("Hide %0:s when minimized", Window);
  cbStartMinimized = new QCheckBox("Minimize %0:s on startup", Window);
  cbMessageFocus = new QCheckBox("Keep focus on message list when changing folder", Window);
  for (QCheckBox* C : {cbHideOnMinimize, cbStartMinimized, cbMessageFocus}) W->addWidget(C);
  L->addWidget(Window);
  // Groups this system never shows; their entries still load and store unchanged.
  CheckUnreadFolderDelay = new QCheckBox("Delayed cleanup of 'Read' messages", PageMisc);
  CheckExternalDevices =
      new QCheckBox("Avoid conflicts with external devices (restart needed)", PageMisc);
  CheckUseAllFolders =
      new QCheckBox("Use all folders except Excluded and Deleted Items", PageMisc);
  CheckConvIntegrity = new QCheckBox("Conversation Integrity", PageMisc);
  cbNoFiledStatus =
      new QCheckBox("Show 'Filed' status for messages in subfolders of Inbox", PageMisc);
  // These boxes are in no layout. Left visible, they would lie on top of one another in the corner
  // of the page.
  for (QCheckBox* C : {CheckUnreadFolderDelay, CheckExternalDevices, CheckUseAllFolders,
                       CheckConvIntegrity, cbNoFiledStatus})
    C->hide();
  L->addStretch();
  Tabs->addTab(PageMisc, "Miscellaneous");
}

void TFormOptions::BuildHidden() {
  PagePrivate = new QWidget;
  auto* L = new QVBoxLayout(PagePrivate);
  auto* Full = Group("Full logging", PagePrivate);
  auto* F = new QVBoxLayout(Full);
  auto* Text = new QLabel(
      "This option enables Full Logging of your KEP product. Only do so when instructed by "
      "Morva Support.\nPlease note:\n- this option will slow down KEP performance\n- at every "
      "startup you will be reminded this option is active",
      Full);
  Text->setWordWrap(true);
  F->addWidget(Text);
  cbFullLogging = new QCheckBox("Enable Full Logging (requires a restart)", Full);
  F->addWidget(cbFullLogging);
  L->addWidget(Full);
  L->addStretch();
  // The page is a real tab whose header is hidden. It is selected by widget, either through
  // Ctrl+Alt+H or by opening the dialog with dlgOptionsTabHiddenOptions.
  Tabs->setTabVisible(Tabs->addTab(PagePrivate, "P..."), false);

  // The Workflow and New Mail Alerts pages are never shown: their controls load and store
  // their entries unchanged.
  PageWorkflow = new QWidget(this);
  PageWorkflow->hide();
  TZuConfiguration& C = Cfg();
  for (TLumRegIniEntry* E :
       {&C.OptionsOnDeactivateMarkRead(), &C.OptionsOnToDoMarkRead(), &C.OptionsOnToDoDeactivate(),
        &C.OptionsOnMoveMarkRead(), &C.OptionsOnMoveDeactivate(), &C.OptionsOnCategorizeMarkRead(),
        &C.OptionsOnCategorizeDeactivate(), &C.OptionsOnFlagMarkRead(),
        &C.OptionsOnFlagDeactivate(), &C.OptionsOnKeepMarkRead(), &C.OptionsOnKeepDeactivate(),
        &C.OptionsCorrespInActiveMail(), &C.OptionsBulkInActiveMail()}) {
    auto* Box = new QCheckBox(QString::fromStdString(E->Name()), PageWorkflow);
    Box->setEnabled(false);
    // The pair ties a box to its entry; LoadControls and ApplyChanges walk the same list. Adding
    // an entry to the loop above is enough to have it loaded and stored.
    FWorkflowChecks.emplace_back(Box, E);
  }
  // Stands for the stored value 3, the next two buttons for 4 and 2. With another value none is
  // checked, and ApplyChanges then leaves the entry alone.
  RadioBackspaceQuickFile = new QRadioButton(
      "File to the Quick File folder  (permanent key is Ctrl+I)", PageWorkflow);
  RadioBackspaceRecent = new QRadioButton(
      "Display the Quick File Recent menu  (permanent key is Ctrl+Alt+V)", PageWorkflow);
  RadioBackspaceInactive =
      new QRadioButton("Make Inactive  (permanent key is F12)", PageWorkflow);
  CheckAutoMarkUnread = new QCheckBox("Mark read after viewing", PageWorkflow);
  EditAutoMarkSeconds = new QSpinBox(PageWorkflow);
  // The spin box clamps to this range: a stored 45 is loaded as 30, and OK stores 30.
  EditAutoMarkSeconds->setRange(1, 30);
  PageAlerts = new QWidget(this);
  PageAlerts->hide();
  for (TLumRegIniEntry* E :
       {&C.NotifyIconHot(), &C.NotifyPopupHot(), &C.NotifySoundHot(), &C.NotifyIconCorresp(),
        &C.NotifyPopupCorresp(), &C.NotifySoundCorresp(), &C.NotifyIconBulk(),
        &C.NotifyPopupBulk(), &C.NotifyDisablePopup(), &C.NotifySoundBulk(),
        &C.NotifyDisableSounds()})
    FAlertChecks.emplace_back(new QCheckBox(QString::fromStdString(E->Name()), PageAlerts), E);
  ComboSoundScheme = new QComboBox(PageAlerts);
  for (const char* S : C_SoundSchemes) ComboSoundScheme->addItem(S);
  // Connected after the list is filled, because adding the first item changes the current index
  // and would already call SoundSchemeChanged.
  connect(ComboSoundScheme, &QComboBox::currentIndexChanged, this,
          &TFormOptions::SoundSchemeChanged);
}

// The patterns as they are stored. The boxes show an example for each one instead, made by
// NameFormatText.
const std::vector<std::string>& TFormOptions::NameFormats() {
  static const std::vector<std::string> L = {"-2, 0 1 - 3", "-0 1 2 - 3",  "+2, 0 1 - 3",
                                             "+0 1 2 - 3",  "+3 - 2, 0 1", "+3 - 0 1 2"};
  return L;
}

// Applies the pattern to a sample name with some parts left empty. ReadNameFormat finds the
// pattern again by this text, so two patterns giving the same text could not be told apart.
QString TFormOptions::NameFormatText(const std::string& Format) {
  return QString::fromStdU16String(FormatName(Format, u"First", u"", u"Last", u"", u"", u"Company"));
}

// Translates the shown example back to the pattern to store. With nothing selected, as after
// loading a pattern that is not in the list, it falls through to the default below, and OK then
// replaces the stored pattern.
std::string TFormOptions::ReadNameFormat(const QComboBox* Combo) {
  const QString Text = Combo->currentText();
  if (Combo->currentIndex() >= 0) {
    if (Text == "OriginalName") return "*N";
    if (Text == "OriginalName <Address>") return "*NA";
    for (const auto& F : NameFormats())
      if (NameFormatText(F) == Text) return F;
  }
  return "-2, 0 1 - 3";
}

// Session may be null: requests then do nothing and the event queue is skipped. A session that is
// given is kept by pointer and must live as long as the dialog.
void TFormOptions::Initialize(TZuSession* Session, TeDlgOptionsTab Tab) {
  FSession = Session;
  for (QCheckBox* C : {cbHideOnMinimize, cbStartMinimized})
    C->setText(C->text().replace("%0:s", C_LumProductAbbreviation));
  // The adjustments below have to follow this call, which would otherwise overwrite them with
  // stored values.
  LoadControls();
  if (Services().OutlookBefore2007()) {
    // The box is cleared as well as disabled, so OK stores false for this option on such a system.
    ShutdownOnOLShutdown->setChecked(false);
    ShutdownOnOLShutdown->setEnabled(false);
  }
  CheckConfirmFolderCombine->setText("Warn before combining names");
  // Overrides the value just loaded; the stored setting has no influence here.
  CheckUseRibbonGUI->setChecked(true);
  // A tab value not listed here opens the General page.
  switch (Tab) {
    case dlgOptionsTabFormat: Tabs->setCurrentWidget(PageFormat); break;
    case dlgOptionsTabReadingPane: Tabs->setCurrentWidget(PageReadingPane); break;
    case dlgOptionsTabMisc: Tabs->setCurrentWidget(PageMisc); break;
    case dlgOptionsTabHiddenOptions: Tabs->setCurrentWidget(PagePrivate); break;
    default: Tabs->setCurrentWidget(PageGeneral); break;
  }
  FInitialized = true;
  // What the show step puts in.
  for (QWidget* W : std::initializer_list<QWidget*>{CheckOptionsOnOutlookStartup}) {
    auto* C = static_cast<QCheckBox*>(W);
    C->setText(QString::fromStdString(FormatProductName(C->text().toStdString())));
  }
  // Replaces the product placeholder in labels only; check box captions on this page are handled
  // separately above.
  for (QLabel* L : PageGeneral->findChildren<QLabel*>())
    if (L->text().contains("%0:s"))
      L->setText(QString::fromStdString(FormatProductName(L->text().toStdString())));
  // Set on the group box around the date, so it applies to the whole synchronisation group.
  dtSyncTimeLimit->parentWidget()->setToolTip("Timelimit is based on the \"modified\" time");
}

// Meant to run once per dialog: the colours are appended to the boxes, and a second call would
// list them twice. Values out of range are fitted to what a control can show, and OK then stores
// the fitted value.
void TFormOptions::LoadControls() {
  TZuConfiguration& C = Cfg();
  // General
  EditOptionsIndexFrequency->setText(QString::number(C.OptionsIndexFrequency().AsInteger()));
  CheckForUpdatesOnStartup->setChecked(C.OptionsCheckForUpdatesOnStartup().AsBoolean());
  // Just the value 1 counts as on; other numbers load as off and are stored as 0.
  CheckOpenMruCatalogOnStartup->setChecked(C.OptionsOpenCatalogOnStartup().AsInteger() == 1);
  CheckOptionsOnOutlookStartup->setChecked(C.OptionsOnOutlookStartup().AsBoolean());
  CheckOptionsSyncOnStartup->setChecked(C.OptionsSyncOnStartup().AsBoolean());
  ShutdownOnOLShutdown->setChecked(C.OptionsShutdownOnOLShutdown().AsBoolean());
  CheckConfirmMessageDelete->setChecked(C.ConfirmMessageDelete().AsBoolean());
  CheckConfirmFolderCombine->setChecked(C.ConfirmFolderCombine().AsBoolean());
  CheckUseRibbonGUI->setChecked(C.UseRibbonGUI().AsBoolean());
  // Reading pane
  CheckHtmlViewer->setChecked(C.OptionsHtmlViewer().AsInteger() != 0);
  CheckUseProxyServer->setChecked(C.OptionsUseProxyServer().AsBoolean());
  EditProxyAddress->setText(QString::fromStdString(C.OptionsProxyAddress().AsString()));
  EditProxyPort->setText(QString::fromStdString(C.OptionsProxyPort().AsString()));
  CheckGetInternetImages->setChecked(C.OptionsGetInternetImages().AsBoolean());
  // Turns the stored size around into a list position: 4 gives 0, "Largest", and 1 gives 3,
  // "Smaller". The clamp makes a stored 9 behave as 4.
  ComboHtmlFontSize->setCurrentIndex(4 - std::clamp(C.HtmlDefFont().AsInteger(), 0, 4));
  const int32_t Compact = C.CompactLayout().AsInteger();
  // For a value other than 0, 1 or 2 no button is checked, and ApplyChanges keeps the stored
  // value.
  RadioCompactAuto->setChecked(Compact == 0);
  RadioCompactAlways->setChecked(Compact == 1);
  RadioCompactNever->setChecked(Compact == 2);
  const int32_t Pane = C.KepPaneFontDef().AsInteger();
  // 8 is the default size and is shown by that word. The separate "8" in the list leads to the
  // same stored number.
  cbFontSizeKepPanes->setCurrentText(Pane == 8 ? QString("Default") : QString::number(Pane));
  CheckBoxEnableExcludedItems->setChecked(C.PreviewSpamItems().AsBoolean());
  // Needs the viewer and proxy boxes already set, since it derives the enabled state from them.
  ViewerRules();
  // Format
  for (TZuDColorBox* B : {ComboSentColor, ComboReceivedColor, ComboFilterBackgroundColor})
    B->AddColor("Window Text", C_ZuColorWindowText);
  for (TZuDColorBox* B : {ComboSentColor, ComboReceivedColor, ComboFilterBackgroundColor,
                          ComboCParentColor, ComboCChildColor, ComboSnoozeColor,
                          ComboSnoozeExpireColor})
    for (const auto& [Name, Value] : StandardColors()) B->AddColor(Name, Value);
  // The filter and conversation boxes get a "Default" entry with a fixed colour of their own,
  // listed after the standard ones.
  ComboFilterBackgroundColor->AddColor("Default", 0xF9EDE3);
  ComboFilterBackgroundColor->AddColor("Ribbon filter", 0xF3DFCF);
  ComboCParentColor->AddColor("Default", 0x90C0FA);
  ComboCChildColor->AddColor("Default", 0xB4D5FC);
  // Selection follows once the lists are complete. Done earlier, SelectColor would miss a listed
  // colour and append it again as "Custom".
  ComboSentColor->SelectColor(C.FormatSentColor().AsColor());
  ComboReceivedColor->SelectColor(C.FormatReceivedColor().AsColor());
  ComboFilterBackgroundColor->SelectColor(C.FormatFilterBackgroundColor().AsColor());
  ComboCParentColor->SelectColor(C.FormatCColorParent().AsColor());
  ComboCChildColor->SelectColor(C.FormatCColorChild().AsColor());
  ComboSnoozeColor->SelectColor(C.FormatSnoozeColor().AsColor());
  ComboSnoozeExpireColor->SelectColor(C.FormatSnoozeExpireColor().AsColor());
  const double Now = ZuNow();
  RadioRelativeDates->setText(QString::fromStdString(
      "Relative dates (e.g., " + FormatRelativeDate(Now, false) + ")"));
  RadioAbsoluteDates->setText(
      QString::fromStdString("Absolute dates (e.g., " + LumFormatDateTime("ddddd t", Now) + ")"));
  (C.FormatRelativeDates().AsBoolean() ? RadioRelativeDates : RadioAbsoluteDates)->setChecked(true);
  // A stored value outside 0 to 6 is shown as the nearest day. ApplyChanges compares with the
  // unclamped value, so OK then treats it as a change: 9 is shown as Sunday and replaced by 6.
  ComboWeekBegin->setCurrentIndex(std::clamp(C.FormatStartOfWeek().AsInteger(), 0, 6));
  struct {
    QComboBox* Combo;
    std::string Stored;
  } Names[] = {{ComboFormatFolderNames, C.FormatFolderNames().AsString()},
               {ComboFormatSummaryNames, C.FormatSummaryNames().AsString()}};
  for (auto& N : Names) {
    const auto& F = NameFormats();
    const auto It = std::find(F.begin(), F.end(), N.Stored);
    // A pattern that is not listed leaves the box empty; see ReadNameFormat for what OK makes of
    // it.
    N.Combo->setCurrentIndex(It == F.end() ? -1 : int(It - F.begin()));
  }
  const int32_t Count = C.OptionsDefaultFolderCount().AsInteger();
  RadioUnreadDefault->setChecked(Count == 0);
  RadioTotalDefault->setChecked(Count == 1);
  RadioBothDefault->setChecked(Count == 2);
  CheckBoxAddStoreName->setChecked(C.FormatAddStoreName().AsBoolean());
  // Miscellaneous
  try {
    // The switch and the date are read together, so when reading either throws, the handler sets
    // both to the same fallback.
    const double Date = C.SyncDateLimitDate().AsDateTime();
    cbSyncTimeLimit->setChecked(C.SyncDateLimitActive().AsBoolean());
    // A date never set (0) offers the usual five years back instead of the year 1899.
    dtSyncTimeLimit->setDate(ToQDate(Date > 0 ? Date : std::floor(ZuNow()) - 1827));
  } catch (const std::exception&) {
    // Turns the limit off and offers the same date as for one never set: 1827 days are five years
    // of 365 days and two leap days, so day 45000 would offer day 43173.
    cbSyncTimeLimit->setChecked(false);
    dtSyncTimeLimit->setDate(ToQDate(std::floor(ZuNow()) - 1827));
  }
  // Must run before FUseSyncDate is taken, because that reads the enabled state set here.
  SyncLimitRules();
  // The day and the switch as they were on opening. ApplyChanges queues a full synchronisation
  // when either one differs at OK.
  FLastSyncDate = ToDays(dtSyncTimeLimit->date());
  FUseSyncDate = dtSyncTimeLimit->isEnabled();
  cbWordIndAfter->setChecked(C.UpdateWordAfterFullSync().AsBoolean());
  cbHideOnMinimize->setChecked(C.HideOnMinimize().AsBoolean());
  cbStartMinimized->setChecked(C.StartMinimized().AsBoolean());
  cbMessageFocus->setChecked(C.KeepMessageFocus().AsBoolean());
  // Any value other than 0 loads as checked and is stored as 1.
  CheckUnreadFolderDelay->setChecked(C.OptionsUnreadFolderTimer().AsInteger() != 0);
  CheckExternalDevices->setChecked(C.ExternalDevices().AsBoolean());
  CheckUseAllFolders->setChecked(C.UseAllFoldersForConv().AsBoolean());
  CheckConvIntegrity->setChecked(C.ConversationIntegrity().AsBoolean());
  cbNoFiledStatus->setChecked(C.NoFiledStatus().AsBoolean());
  cbFullLogging->setChecked(C.EnableFullLogging().AsBoolean());
  // Hidden pages
  for (auto& [Box, Entry] : FWorkflowChecks) Box->setChecked(Entry->AsBoolean());
  const int32_t Backspace = C.OptionsBackspaceMapping().AsInteger();
  RadioBackspaceQuickFile->setChecked(Backspace == 3);
  RadioBackspaceRecent->setChecked(Backspace == 4);
  RadioBackspaceInactive->setChecked(Backspace == 2);
  CheckAutoMarkUnread->setChecked(C.AutoMarkUnread().AsBoolean());
  EditAutoMarkSeconds->setValue(C.AutoMarkSeconds().AsInteger());
  for (auto& [Box, Entry] : FAlertChecks) Box->setChecked(Entry->AsBoolean());
  const QString Scheme = QString::fromStdString(C.NotifySoundScheme().AsString());
  // Stays at 0 for a scheme that is not in the list, so "Bells" is shown and OK stores it. Case is
  // ignored in the search.
  int Index = 0;
  for (int i = 0; i < ComboSoundScheme->count(); ++i)
    if (ComboSoundScheme->itemText(i).compare(Scheme, Qt::CaseInsensitive) == 0) Index = i;
  {
    // Without this a changed index would call SoundSchemeChanged here and again by the direct call
    // below.
    const QSignalBlocker Quiet(ComboSoundScheme);
    ComboSoundScheme->setCurrentIndex(Index);
  }
  SoundSchemeChanged();
}

// Derives what can be edited from the boxes. Where the browser viewer is missing, the internal one
// is forced on. The proxy box needs the internal viewer, and the address and port need both;
// disabled fields keep their text and are still stored on OK.
void TFormOptions::ViewerRules() {
  if (!Services().BrowserViewerAvailable()) {
    CheckHtmlViewer->setChecked(true);
    CheckHtmlViewer->setEnabled(false);
  }
  CheckUseProxyServer->setEnabled(CheckHtmlViewer->isChecked());
  const bool Proxy = CheckHtmlViewer->isChecked() && CheckUseProxyServer->isChecked();
  for (QLineEdit* E : {EditProxyAddress, EditProxyPort}) E->setEnabled(Proxy);
}

void TFormOptions::SyncLimitRules() { dtSyncTimeLimit->setEnabled(cbSyncTimeLimit->isChecked()); }

// Raises numbers below -1, so "-5" becomes "-1". Text that is no number, such as "5-" or an empty
// field, counts as -1 here and is left as typed for ReadTypedValues to refuse.
void TFormOptions::IntervalFocusOut() {
  bool Ok = false;
  const int Value = EditOptionsIndexFrequency->text().toInt(&Ok);
  if ((Ok ? Value : -1) < -1) EditOptionsIndexFrequency->setText("-1");
}

void TFormOptions::SoundSchemeChanged() {
  // Runs whenever "Custom" is current, also while the dialog is loading with that scheme stored,
  // and not just when the user picks it.
  if (ComboSoundScheme->currentText() == "Custom")
    ZuDRunGuarded([] { Services().CustomSounds(); });
}

void TFormOptions::DefaultCountToAllFolders() {
  TLumBusyCursor Busy;
  if (TLumDialogService::HtmlMessageDlg(
          "Are you sure you want to change the folder count for all folders?<BR>This action "
          "cannot be undone.<BR><BR>Click OK to proceed or Cancel to exit.",
          mtConfirmation, TMsgDlgButtons{mbOK, mbCancel}) == mrOk) {
    TTxnFolderDefaultCountUpdate Txn;
    // Takes the choice on the page, even if OK has not stored it yet. With neither of the first
    // two checked, both counts are shown.
    Txn.CountDisplay = RadioUnreadDefault->isChecked()  ? zuDisplayUnreadCount
                       : RadioTotalDefault->isChecked() ? zuDisplayTotalCount
                                                        : zuDisplayBothCounts;
    try {
      Services().RunRequest(FSession, Txn);
    } catch (const std::exception& E) {
      // The counts stay as they were; the dialog goes on.
      TLumLog::WriteLogFile(std::string("Options: folder count update failed: ") + E.what());
    }
  }
  // Brings the dialog back to the front after the message box, whatever the answer was.
  activateWindow();
}

// Used by the Apply button and by ApplyChanges. Each changed colour is written on its own straight
// away, so it stays even if the dialog is cancelled afterwards.
void TFormOptions::ButtonApplyColorClick() {
  TZuConfiguration& C = Cfg();
  const std::pair<TZuDColorBox*, TLumRegIniEntry*> Colors[] = {
      {ComboReceivedColor, &C.FormatReceivedColor()},
      {ComboSentColor, &C.FormatSentColor()},
      {ComboSnoozeColor, &C.FormatSnoozeColor()},
      {ComboSnoozeExpireColor, &C.FormatSnoozeExpireColor()},
      {ComboFilterBackgroundColor, &C.FormatFilterBackgroundColor()},
      {ComboCParentColor, &C.FormatCColorParent()},
      {ComboCChildColor, &C.FormatCColorChild()}};
  for (const auto& [Box, Entry] : Colors) {
    Entry->SetAsColor(Box->SelectedColor());
    // An entry that still has its value is neither written nor announced.
    if (!Entry->IsChanged()) continue;
    Entry->Write();
    // Recognises the filter entry by address, which works because the accessor returns a reference
    // to the same entry both times.
    if (Entry == &C.FormatFilterBackgroundColor() && Services().FilterColorChanged)
      Services().FilterColorChanged();
  }
  // Runs after the loop, so the contents are redrawn once, also when no colour changed.
  if (Services().InvalidateContents) Services().InvalidateContents();
}

// Fills both results and returns true, or shows a message for the first bad field and returns
// false. The caller must not use the results after false. It sets no lower limit for the interval,
// so IntervalFocusOut has to run first.
bool TFormOptions::ReadTypedValues(int32_t& Interval, int32_t& PaneFont) {
  // Brings the field into view and focuses it before the message, so the user returns to the right
  // place. It always returns false, which lets the checks return its result directly.
  auto Refuse = [this](QWidget* Field, const std::string& Message) {
    FRefused = true;
    // The interval is on the General page; the other field that can be refused is on the Reading
    // Pane page.
    Tabs->setCurrentWidget(Field == EditOptionsIndexFrequency ? PageGeneral : PageReadingPane);
    Field->setFocus();
    TLumDialogService::MessageDlg(Message, mtWarning, TMsgDlgButtons{mbOK});
    return false;
  };
  bool Ok = false;
  // Fails for an empty field and for text such as "1-2", which the validator lets through because
  // it checks characters only.
  Interval = EditOptionsIndexFrequency->text().trimmed().toInt(&Ok);
  if (!Ok)
    return Refuse(EditOptionsIndexFrequency,
                  "The value of \"Automatically update word index every\" must be a whole number.");
  const QString Pane = cbFontSizeKepPanes->currentText().trimmed();
  if (Pane.compare("Default", Qt::CaseInsensitive) == 0) {
    PaneFont = 8;
  } else {
    // The panes, dialogs and pictures are laid out for the sizes the box offers; a larger one
    // pushed the main window off the screen at the next start (800 took gigabytes for
    // pictures).
    PaneFont = Pane.toInt(&Ok);
    // Ok is false for text that is no whole number, so "10.5" is refused as well as a number
    // outside the limits.
    if (!Ok || PaneFont < C_ZuPaneFontSizeMin || PaneFont > C_ZuPaneFontSizeMax)
      return Refuse(cbFontSizeKepPanes,
                    Format("The value of \"Set font size for text in KEP panes:\" must be a whole number "
                           "from %d to %d.",
                           {C_ZuPaneFontSizeMin, C_ZuPaneFontSizeMax}));
  }
  return true;
}

void TFormOptions::ButtonOKClick() {
  FRefused = false;
  // Pressing Enter can reach OK while the interval still has the focus, so the correction made on
  // losing focus is repeated here.
  IntervalFocusOut();
  int32_t Interval = 0, PaneFont = 0;
  // Every typed value is checked before anything is stored: a refusal leaves the
  // configuration as it was and the dialog open.
  if (!ReadTypedValues(Interval, PaneFont)) return;
  // Set ahead of ApplyChanges, which may hide the dialog for a restart, so the result already
  // reads as accepted at that point.
  setResult(QDialog::Accepted);
  ZuDRunGuarded([&] { ApplyChanges(Interval, PaneFont); });
  accept();
}

// Works in a fixed order: set the entries, write them, then run what depends on the stored values.
// Comparisons with old values have to come before the matching Set call, and the results needed
// later are kept in local flags.
void TFormOptions::ApplyChanges(int32_t Interval, int32_t PaneFont) {
  TZuConfiguration& C = Cfg();
  const TrZuDOptionsServices& S = Services();
  bool Restart = false;
  // 1, 2, 3
  C.OptionsSyncOnStartup().SetAsBoolean(CheckOptionsSyncOnStartup->isChecked());
  C.OptionsOnOutlookStartup().SetAsBoolean(CheckOptionsOnOutlookStartup->isChecked());
  C.ConfirmMessageDelete().SetAsBoolean(CheckConfirmMessageDelete->isChecked());
  C.ConfirmFolderCombine().SetAsBoolean(CheckConfirmFolderCombine->isChecked());
  C.OptionsOpenCatalogOnStartup().SetAsInteger(CheckOpenMruCatalogOnStartup->isChecked() ? 1 : 0);
  C.OptionsCheckForUpdatesOnStartup().SetAsBoolean(CheckForUpdatesOnStartup->isChecked());
  C.OptionsShutdownOnOLShutdown().SetAsBoolean(ShutdownOnOLShutdown->isChecked());
  C.OptionsIndexFrequency().SetAsInteger(Interval);
  // Stored as true whatever was there before, matching the hidden box.
  C.UseRibbonGUI().SetAsBoolean(true);
  if (RadioCompactAuto->isChecked())
    C.CompactLayout().SetAsInteger(0);
  else if (RadioCompactAlways->isChecked())
    C.CompactLayout().SetAsInteger(1);
  else if (RadioCompactNever->isChecked())
    C.CompactLayout().SetAsInteger(2);
  // 4: the hidden Workflow page (its controls cannot change)
  for (auto& [Box, Entry] : FWorkflowChecks) Entry->SetAsBoolean(Box->isChecked());
  if (RadioBackspaceQuickFile->isChecked())
    C.OptionsBackspaceMapping().SetAsInteger(3);
  else if (RadioBackspaceRecent->isChecked())
    C.OptionsBackspaceMapping().SetAsInteger(4);
  else if (RadioBackspaceInactive->isChecked())
    C.OptionsBackspaceMapping().SetAsInteger(2);
  C.AutoMarkUnread().SetAsBoolean(CheckAutoMarkUnread->isChecked());
  C.AutoMarkSeconds().SetAsInteger(EditAutoMarkSeconds->value());
  // 5
  C.OptionsGetInternetImages().SetAsBoolean(CheckGetInternetImages->isChecked());
  C.OptionsHtmlViewer().SetAsInteger(CheckHtmlViewer->isChecked() ? 1 : 0);
  // Taken before C.Write() and used after it, when the list is refreshed with the new viewer
  // setting stored.
  const bool ViewerChanged = C.OptionsHtmlViewer().IsChanged();
  C.OptionsUseProxyServer().SetAsBoolean(CheckUseProxyServer->isChecked());
  C.OptionsProxyAddress().SetAsString(EditProxyAddress->text().toStdString());
  C.OptionsProxyPort().SetAsString(EditProxyPort->text().toStdString());
  // 6: the reading pane applies, stores and writes the text size; without a pane the size is
  // stored here, so that it is not lost.
  const int32_t HtmlSize = 4 - std::max(0, ComboHtmlFontSize->currentIndex());
  if (HtmlSize != C.HtmlDefFont().AsInteger() && !S.PreviewFontSize(HtmlSize))
    C.HtmlDefFont().SetAsInteger(HtmlSize);
  // 7, 8
  C.PreviewSpamItems().SetAsBoolean(CheckBoxEnableExcludedItems->isChecked());
  // Compared before the line below overwrites the old size; after it the two would be equal and no
  // restart would be offered.
  if (PaneFont != C.KepPaneFontDef().AsInteger()) Restart = true;
  C.KepPaneFontDef().SetAsInteger(PaneFont);
  // 9, 10
  C.FormatFolderNames().SetAsString(ReadNameFormat(ComboFormatFolderNames));
  // Skipped without a session or its event queue. The event waits there until the queue is
  // processed, after the configuration has been written.
  if (C.FormatFolderNames().IsChanged() && FSession && FSession->FServerSessionId.EventQueue)
    FSession->FServerSessionId.EventQueue->QueueUniqueEvent(zuEventFolderNameFormatChange);
  C.FormatSummaryNames().SetAsString(ReadNameFormat(ComboFormatSummaryNames));
  // Kept for the request after C.Write(), which then runs with the new format already stored.
  const bool SummaryNamesChanged = C.FormatSummaryNames().IsChanged();
  // 11
  C.FormatRelativeDates().SetAsBoolean(RadioRelativeDates->isChecked());
  if (CheckBoxAddStoreName->isChecked() != C.FormatAddStoreName().AsBoolean()) Restart = true;
  C.FormatAddStoreName().SetAsBoolean(CheckBoxAddStoreName->isChecked());
  if (RadioUnreadDefault->isChecked())
    C.OptionsDefaultFolderCount().SetAsInteger(0);
  else if (RadioTotalDefault->isChecked())
    C.OptionsDefaultFolderCount().SetAsInteger(1);
  else if (RadioBothDefault->isChecked())
    C.OptionsDefaultFolderCount().SetAsInteger(2);
  // 12
  bool WeekChanged = false;
  // Decides later whether the week folders are rebuilt, so it too compares before storing.
  if (ComboWeekBegin->currentIndex() != C.FormatStartOfWeek().AsInteger()) {
    C.FormatStartOfWeek().SetAsInteger(ComboWeekBegin->currentIndex());
    WeekChanged = true;
  }
  // 13
  ButtonApplyColorClick();
  // 14
  for (auto& [Box, Entry] : FAlertChecks) Entry->SetAsBoolean(Box->isChecked());
  // Ignores case, so a stored scheme that differs only in capitals keeps its spelling.
  if (ComboSoundScheme->currentText().compare(
          QString::fromStdString(C.NotifySoundScheme().AsString()), Qt::CaseInsensitive) != 0)
    C.NotifySoundScheme().SetAsString(ComboSoundScheme->currentText().toStdString());
  // 15
  C.KeepMessageFocus().SetAsBoolean(cbMessageFocus->isChecked());
  C.SyncDateLimitActive().SetAsBoolean(cbSyncTimeLimit->isChecked());
  // Read before it is replaced. With 45000.75 stored, picking day 45000 keeps 45000.75, while
  // picking 45001 stores 45001.
  const double Stored = C.SyncDateLimitDate().AsDateTime();
  const double Picked = ToDays(dtSyncTimeLimit->date());
  // The picker shows days: an unchanged day keeps the stored time of day. A date never set
  // stays unset while the limit is off (the picker only offered one).
  if (Stored > 0 || cbSyncTimeLimit->isChecked())
    C.SyncDateLimitDate().SetAsDateTime(std::floor(Stored) == Picked ? Stored : Picked);
  C.UpdateWordAfterFullSync().SetAsBoolean(cbWordIndAfter->isChecked());
  C.HideOnMinimize().SetAsBoolean(cbHideOnMinimize->isChecked());
  C.StartMinimized().SetAsBoolean(cbStartMinimized->isChecked());
  C.NoFiledStatus().SetAsBoolean(cbNoFiledStatus->isChecked());
  // 16
  if (CheckExternalDevices->isChecked() != C.ExternalDevices().AsBoolean()) Restart = true;
  C.ExternalDevices().SetAsBoolean(CheckExternalDevices->isChecked());
  C.OptionsUnreadFolderTimer().SetAsInteger(CheckUnreadFolderDelay->isChecked() ? 1 : 0);
  C.UseAllFoldersForConv().SetAsBoolean(CheckUseAllFolders->isChecked());
  C.ConversationIntegrity().SetAsBoolean(CheckConvIntegrity->isChecked());
  // 17
  if (cbFullLogging->isChecked() != C.EnableFullLogging().AsBoolean()) Restart = true;
  C.EnableFullLogging().SetAsBoolean(cbFullLogging->isChecked());
  // 18
  C.Write();
  // 19
  if (ViewerChanged) S.RefreshActiveList();
  // 20
  if (Router && FSession) Router->ProcessEventQueue(FSession, nullptr);
  // 21
  if (SummaryNamesChanged) {
    TLumBusyCursor Busy;
    TTxnSystemSummaryNameFormatChanged Txn;
    // The request goes through the service, so without a router or session the default does
    // nothing.
    S.RunRequest(FSession, Txn);
  }
  // 22
  if (WeekChanged) {
    TLumBusyCursor Busy;
    // This week and last week both depend on the first day, so both are emptied before the single
    // request below fills them again. Filling first would have its result deleted.
    for (int32_t Folder : {int32_t(zuThisWeekFolder), int32_t(zuLastWeekFolder)}) {
      TTxnFolderDeleteShortcuts Txn;
      Txn.FolderCid = BuildFolderCid(Folder);
      S.RunRequest(FSession, Txn);
    }
    TTxnWeekFoldersPopulate Populate;
    S.RunRequest(FSession, Populate);
  }
  // 23
  if (Picked != FLastSyncDate || dtSyncTimeLimit->isEnabled() != FUseSyncDate)
    S.QueueFullSync(C.UpdateWordAfterFullSync().AsBoolean());
  // 24
  S.SetReadTimerInterval(CheckAutoMarkUnread->isChecked() ? EditAutoMarkSeconds->value() : 0);
  // 25
  if (Restart &&
      TLumDialogService::HtmlMessageDlg(
          Format("The option(s) you changed require %0:s to be restarted.<BR><BR>Click OK to "
                 "restart %0:s now, click Cancel to continue.",
                 {C_LumProductAbbreviation}),
          mtInformation, TMsgDlgButtons{mbOK, mbCancel}) == mrOk) {
    // Hidden first, because the default Restart closes the main window and this modal dialog would
    // still be standing in front of it.
    hide();
    S.Restart();
  }
}

// Picks the topic by the visible page. The hidden page matches none of the tests and gets topic 1.
void TFormOptions::ShowHelp() {
  QWidget* Page = Tabs->currentWidget();
  ZuDShowHelp(Page == PageGeneral       ? 3
              : Page == PageReadingPane ? 125
              : Page == PageFormat      ? 5
              : Page == PageMisc        ? 169
                                        : 1);
}

// Sees the events of the child widgets before they do, so the shortcut works while an edit field
// has the focus.
bool TFormOptions::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    // Control and Alt must be down and Shift must not. Other modifiers, such as the keypad flag,
    // are masked out and do not matter.
    if (Key->key() == Qt::Key_H &&
        (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) ==
            (Qt::ControlModifier | Qt::AltModifier)) {
      Tabs->setCurrentWidget(PagePrivate);
      // Stops the key here, so that the focused field does not also receive it.
      return true;
    }
  }
  // The event is passed on afterwards, so the field still finishes its own handling of the lost
  // focus.
  if (Event->type() == QEvent::FocusOut && Watched == EditOptionsIndexFrequency) IntervalFocusOut();
  return QDialog::eventFilter(Watched, Event);
}

// Covers keys that arrive at the dialog itself, which the filter does not watch since it is
// installed on the children. The key test must match the one in eventFilter.
void TFormOptions::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_H &&
      (Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) ==
          (Qt::ControlModifier | Qt::AltModifier)) {
    Tabs->setCurrentWidget(PagePrivate);
    return;
  }
  QDialog::keyPressEvent(Event);
}

// Enlarges font and window in proportion to the pane size: with 12 both grow by half, and 520 by
// 480 becomes 780 by 720. It starts from the current values, so a second call would scale again.
void TFormOptions::ScaleByPaneFont() {
  const int32_t Pane = Cfg().KepPaneFontDef().AsInteger();
  // 8 is the size the dialog is laid out for and needs no scaling; 0 or less is ignored.
  if (Pane > 0 && Pane != 8) {
    QFont F = font();
    F.setPointSizeF(F.pointSizeF() * Pane / 8.0);
    setFont(F);
    resize(width() * Pane / 8, height() * Pane / 8);
  }
  // Limits the height to the usable part of the screen, so the buttons at the bottom stay
  // reachable. The width is not limited.
  if (QScreen* Screen = screen())
    if (height() > Screen->availableGeometry().height())
      resize(width(), Screen->availableGeometry().height());
}

// Does the whole sequence and returns when the dialog closes. The form lives on the stack, so
// nothing may keep a pointer to it afterwards.
void TFormOptions::CreateAndShowModal(TZuSession* Session, TeDlgOptionsTab Tab) {
  TLumBusyCursor Busy;
  // A modal window that is already open becomes the parent, so the dialog opens above it and not
  // behind it.
  TFormOptions Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                      : LumUiMainForm());
  Form.ScaleByPaneFont();
  Form.Initialize(Session, Tab);
  // Ends the busy cursor before exec, which blocks until the user is done; otherwise it would stay
  // for as long as the dialog is open.
  Busy.Release();
  Form.exec();
}
