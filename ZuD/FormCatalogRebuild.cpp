/*
 * Runs the Rebuild and Restore dialogs, which share a base class that lets the user choose between
 * the open catalog and another one. The base fills its list at first show, when it also notes the
 * open catalog's name, and ChosenCatalog turns the radio buttons and the list into one name. Each
 * derived dialog puts its questions in Act, then closes and hands the name to TCltCatalog under
 * ZuDRunGuarded. Rebuild adds its own check boxes in the space the base leaves free, and its
 * showEvent depends on the base's having run first.
 */
#include "ZuD/FormCatalogRebuild.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuGlobal.h"
#include "ZuC/CltCatalog.h"
#include "ZuD/FormCatalogOpen.h"

namespace {
constexpr char C_AfterText[] =
    "If you choose a catalog other than your current catalog, it will be active after the "
    "rebuild completes.";

// The label belongs to Parent. The format is set to rich text outright, so that Qt does not have
// to guess it from the content.
QLabel* HtmlLabel(const char* Html, QWidget* Parent) {
  auto* L = new QLabel(QString::fromUtf8(Html), Parent);
  L->setWordWrap(true);
  L->setTextFormat(Qt::RichText);
  return L;
}
}  // namespace

TFormCatalogChoose::TFormCatalogChoose(QWidget* Parent, const char* ObjectName,
                                       const char* Caption, const char* Text,
                                       const char* GroupTitle, const char* MainButton,
                                       int HelpContext)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(ObjectName);
  setWindowTitle(Caption);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(HtmlLabel(Text, this));
  auto* Group = new QGroupBox(GroupTitle, this);
  auto* G = new QVBoxLayout(Group);
  RadioCurrent = new QRadioButton("&Current catalog", Group);
  RadioOther = new QRadioButton("&Other catalog", Group);
  ListCatalogs = new QListWidget(Group);
  ListCatalogs->setMinimumHeight(90);
  G->addWidget(RadioCurrent);
  G->addWidget(RadioOther);
  G->addWidget(ListCatalogs);
  Layout->addWidget(Group);
  // An empty slot between the catalog group and the closing text. Rebuild puts its settings here
  // after the base constructor has run; Restore leaves it empty.
  FBody = new QVBoxLayout;
  Layout->addLayout(FBody);
  Layout->addWidget(HtmlLabel(C_AfterText, this));
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  ButtonOK = new QPushButton(MainButton, this);
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonHelp = new QPushButton("Help", this);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Buttons->addWidget(ButtonHelp);
  Layout->addLayout(Buttons);
  // The starting state, with the list enabled. It remains if no catalog is open; otherwise
  // showEvent switches to the current one.
  RadioOther->setChecked(true);
  connect(RadioCurrent, &QRadioButton::clicked, this, [this] { ListCatalogs->setEnabled(false); });
  connect(RadioOther, &QRadioButton::clicked, this, [this] { ListCatalogs->setEnabled(true); });
  connect(ButtonOK, &QPushButton::clicked, this, [this] { Act(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Captured by value, because the constructor's parameter is gone by the time the button is
  // clicked.
  connect(ButtonHelp, &QPushButton::clicked, this, [HelpContext] {
    ZuDShowHelp(HelpContext);
  });
  resize(420, 420);
}

// A catalog counts as open in two states, with its configuration open or fully open; otherwise the
// name is empty, which the dialog reads as no current catalog.
std::string TFormCatalogChoose::OpenCatalogName() {
  if (!Catalog) return {};
  const TeZuCatalogOpenState S = Catalog->OpenState();
  return S == zuCatalogConfigOpen || S == zuCatalogOpen ? Catalog->CatalogName() : std::string();
}

void TFormCatalogChoose::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A second run would reset the user's choice and append the name to the radio button again, as
  // in "Current catalog (Work) (Work)".
  if (FShown) return;
  FShown = true;
  FCurrentCatalogName = OpenCatalogName();
  std::vector<std::string> List;
  TZuCatalogRegistry::Instance().GetCatalogMruList("", List);
  std::sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) < 0;
  });
  ListCatalogs->clear();
  // Leaves out the open catalog, which the first radio button already offers. Case is ignored:
  // with "Work" open, an entry "work" is left out too. With no catalog open, the whole list is
  // kept.
  for (const auto& Name : List)
    if (QString::fromStdString(Name).compare(QString::fromStdString(FCurrentCatalogName),
                                             Qt::CaseInsensitive) != 0 ||
        FCurrentCatalogName.empty())
      ListCatalogs->addItem(QString::fromStdString(Name));
  if (ListCatalogs->count()) ListCatalogs->setCurrentRow(0);
  if (FCurrentCatalogName.empty()) {
    // With no open catalog, Other stays checked from the constructor and is the one choice left.
    RadioCurrent->setEnabled(false);
    ListCatalogs->setFocus();
  } else {
    RadioCurrent->setChecked(true);
    RadioCurrent->setText(QString::fromStdString(
        Format("%s (%s)", {RadioCurrent->text().toStdString(), FCurrentCatalogName})));
    // setChecked does not emit clicked, so the list is disabled by hand to match the Current
    // button.
    ListCatalogs->setEnabled(false);
    // With no other catalog to list, Other could not yield a name.
    RadioOther->setEnabled(ListCatalogs->count() > 0);
  }
}

// Empty if Other is checked and no row is selected; both Act methods test for that before they
// start work.
std::string TFormCatalogChoose::ChosenCatalog() const {
  if (RadioOther->isChecked()) {
    auto* Item = ListCatalogs->currentItem();
    return Item ? Item->text().toStdString() : std::string();
  }
  return FCurrentCatalogName;
}

// ---- Rebuild -----------------------------------------------------------------------------------

TFormCatalogRebuild::TFormCatalogRebuild(QWidget* Parent)
    : TFormCatalogChoose(
          Parent, "FormCatalogRebuild", "Rebuild Catalog",
          "Rebuilding your catalog can correct problems caused by some database errors.<BR><BR>"
          "Your catalog will be completely rebuilt from your messages. Your folder names and "
          "settings will be preserved unless you specify otherwise under Catalog Settings.",
          "Catalog to Rebuild", "Rebuild Now", 134) {
  auto* Group = new QGroupBox("Catalog Settings", this);
  auto* G = new QVBoxLayout(Group);
  CheckResetFolders = new QCheckBox("Reset KEP folders", Group);
  CheckBulkAssign = new QCheckBox("Enable automatic Bulk Mail assignment", Group);
  CheckPunctSensitive = new QCheckBox("Search option: punctuation sensitive", Group);
  G->addWidget(CheckResetFolders);
  G->addWidget(CheckBulkAssign);
  G->addWidget(CheckPunctSensitive);
  FBody->addWidget(Group);
  // Bulk Mail assignment can be changed just while the folder reset is ticked; the click handler
  // below follows the reset box.
  CheckBulkAssign->setEnabled(false);
  connect(CheckResetFolders, &QCheckBox::clicked, this,
          [this](bool On) { CheckBulkAssign->setEnabled(On); });
}

void TFormCatalogRebuild::showEvent(QShowEvent* Event) {
  // Must come first: it sets FCurrentCatalogName, which is tested below.
  TFormCatalogChoose::showEvent(Event);
  CheckPunctSensitive->setChecked(false);
  CheckBulkAssign->setChecked(false);
  // The settings shown are the open catalog's, whichever catalog is rebuilt.
  if (!FCurrentCatalogName.empty() && Catalog) {
    CheckPunctSensitive->setChecked(Catalog->PunctSensitive());
    // The catalog stores the opposite of what the box says, so the value is turned round here and
    // again when the rebuild starts.
    CheckBulkAssign->setChecked(!Catalog->NoBulkAssign());
  }
  CheckBulkAssign->setEnabled(CheckResetFolders->isChecked());
}

// Asks just when folders are to be reset. A No returns with the dialog still open and nothing
// changed.
void TFormCatalogRebuild::Act() {
  // The word index's character classes follow the punctuation option the rebuild stores: the
  // catalog loads them for its value when it opens after the rebuild.
  if (CheckResetFolders->isChecked() &&
      TLumDialogService::HtmlMessageDlg(
          "Continue with reset of all KEP folders?<br><br>This will reset all changes to "
          "Correspondent and Bulk Mail folders<br>and remove all defined rules.",
          mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) != mrYes)
    return;
  const std::string Name = ChosenCatalog();
  // Disabled before closing, so that neither button can be pressed again while the rebuild runs
  // inside this handler.
  ButtonOK->setEnabled(false);
  ButtonCancel->setEnabled(false);
  accept();
  // With no name chosen, the dialog has closed and nothing is rebuilt.
  if (Name.empty()) return;
  ZuDRunGuarded([&] {
    // The boxes can still be read, since accept hides the dialog without destroying it. A
    // greyed-out box counts with its tick as well. With reset and Bulk Mail ticked and punctuation
    // not, the last three arguments are true, false, false.
    TCltCatalog::Rebuild(Name, zuCatalogRebuildAll, CheckResetFolders->isChecked(),
                         !CheckBulkAssign->isChecked(), CheckPunctSensitive->isChecked());
  });
}

void TFormCatalogRebuild::CreateAndShowModal(const std::string&) {
  TLumBusyCursor Busy;
  // An open modal dialog is preferred as parent, so that this one appears above it and not behind
  // it.
  TFormCatalogRebuild Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                             : LumUiMainForm());
  Busy.Release();
  Form.exec();
}

// ---- Restore -----------------------------------------------------------------------------------

TFormCatalogRestore::TFormCatalogRestore(QWidget* Parent)
    : TFormCatalogChoose(Parent, "FormCatalogRestore", "Restore Catalog from Backup",
                         "This operation will restore your catalog using backup files KEP "
                         "automatically saves. <BR><BR>After restoring the files your catalog "
                         "will be completely rebuilt using the restored files. All your "
                         "settings will be preserved.",
                         "Catalog to Restore", "Restore Now", 135) {}

void TFormCatalogRestore::Act() {
  const std::string Name = ChosenCatalog();
  // Without a name the dialog stays open, whereas Rebuild closes in that case.
  if (Name.empty()) return;
  // Asked on each restore, not just for some options as in Rebuild. The name is escaped for the
  // HTML text, and Restore below gets it unescaped.
  const std::string Question = Format(
      "<B>Restore catalog \"%s\" from backup files?</B><BR><BR>This is a PERMANENT action that "
      "cannot be reversed.<BR><BR>Proceed with the restore?",
      {EscapeHTML(Name)});
  if (TLumDialogService::HtmlMessageDlg(Question, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}) !=
      mrYes)
    return;
  ButtonOK->setEnabled(false);
  ButtonCancel->setEnabled(false);
  // Reached after a Yes; a No has returned above with the dialog still open. As in Rebuild, the
  // work runs after the dialog is hidden and before exec returns.
  accept();
  ZuDRunGuarded([&] { TCltCatalog::Restore(Name); });
}

void TFormCatalogRestore::CreateAndShowModal(const std::string&) {
  TLumBusyCursor Busy;
  TFormCatalogRestore Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                             : LumUiMainForm());
  // The busy cursor covers building the dialog and is released before the user has to work with
  // it.
  Busy.Release();
  Form.exec();
}
