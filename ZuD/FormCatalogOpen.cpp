/*
 * Provides the catalog list behind the Open and Delete dialogs, plus two small helpers that the
 * other catalog dialogs use as well. The base class builds the widgets, fills the list at first
 * show and keeps the details in step with the selection. The main button and a double click both
 * reach the virtual Act, where each derived dialog does its own work. Act closes the dialog before
 * the long work starts and runs that work through ZuDRunGuarded, so a failure is reported and does
 * not escape into Qt's event loop.
 */
#include "ZuD/FormCatalogOpen.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumTimestamp.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoSession.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "Zu/ZuCatalogRegistry.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuS/Startup/DbStartup.h"

namespace {
constexpr char C_NotFound[] = "<catalog files not found>";
}

// Callers are not told about a failure. Those who need to know set a variable inside Work, as
// Browse does with Name, and test it afterwards.
void ZuDRunGuarded(const std::function<void()>& Work) {
  try {
    Work();
  } catch (const EAbort&) {
  } catch (...) {
    // Must be called from inside the catch block: it gets no argument, and the exception is
    // current just here.
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
}

void ZuDShowHelp(int HelpContext) {
  const TLumUrlServices S = TLumUrl::Services();
  if (S.ShowHelp) S.ShowHelp(HelpContext);
}

// Text does double duty: when given, it is shown on top and the list label speaks of deleting;
// when null, the label speaks of opening. The list is not filled here but in showEvent.
TFormCatalogList::TFormCatalogList(QWidget* Parent, const char* ObjectName, const char* Caption,
                                   const char* MainButton, const char* Text)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName(ObjectName);
  setWindowTitle(Caption);
  auto* Layout = new QVBoxLayout(this);
  if (Text) {
    auto* L = new QLabel(Text, this);
    L->setWordWrap(true);
    Layout->addWidget(L);
  }
  // The delete dialog names what its list is for.
  Layout->addWidget(new QLabel(Text ? "Select catalog to delete:" : "Select catalog to open:", this));
  ListCatalogs = new QListWidget(this);
  Layout->addWidget(ListCatalogs, 1);
  auto* Group = new QGroupBox("Show catalogs for:", this);
  auto* GroupLayout = new QVBoxLayout(Group);
  // Both buttons share Group as parent, which makes them exclude each other.
  RadioCurrentProfile = new QRadioButton("&Current Outlook profile", Group);
  RadioAllProfiles = new QRadioButton("&All Outlook profiles", Group);
  GroupLayout->addWidget(RadioCurrentProfile);
  GroupLayout->addWidget(RadioAllProfiles);
  Layout->addWidget(Group);
  auto* Details = new QGridLayout;
  LabelPath = new QLabel(this);
  LabelPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelLastUsed = new QLabel(this);
  Details->addWidget(new QLabel("Path:", this), 0, 0);
  Details->addWidget(LabelPath, 0, 1);
  Details->addWidget(new QLabel("Last Used:", this), 1, 0);
  Details->addWidget(LabelLastUsed, 1, 1);
  Details->setColumnStretch(1, 1);
  Layout->addLayout(Details);
  auto* Buttons = new QHBoxLayout;
  ButtonBrowse = new QPushButton("&Browse...", this);
  Buttons->addWidget(ButtonBrowse);
  Buttons->addStretch();
  ButtonOK = new QPushButton(MainButton, this);
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Layout->addLayout(Buttons);
  setMinimumSize(300, 318);
  resize(380, 400);

  connect(RadioCurrentProfile, &QRadioButton::clicked, this, &TFormCatalogList::FillList);
  connect(RadioAllProfiles, &QRadioButton::clicked, this, &TFormCatalogList::FillList);
  connect(ListCatalogs, &QListWidget::currentRowChanged, this, &TFormCatalogList::ShowDetails);
  // The first click of a double click has already selected the item, so Act finds it through
  // SelectedName.
  connect(ListCatalogs, &QListWidget::itemDoubleClicked, this, [this] { Act(true); });
  connect(ButtonBrowse, &QPushButton::clicked, this, &TFormCatalogList::Browse);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { Act(false); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Comes after resize, so that a remembered size replaces the default one.
  RestoreForm(this, {zuRestoreSize, zuRestorePosition});
}

// The child widgets still exist at this point; QWidget's destructor deletes them later.
TFormCatalogList::~TFormCatalogList() { RememberForm(this); }

void TFormCatalogList::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // Neither button is checked until the first show, so this fills the list once and a later show
  // keeps the user's choice.
  if (!RadioCurrentProfile->isChecked() && !RadioAllProfiles->isChecked()) {
    RadioCurrentProfile->setChecked(true);
    // setChecked does not emit clicked, so the list has to be filled by hand.
    FillList();
  }
}

void TFormCatalogList::FillList() {
  std::vector<std::string> List;
  const std::string Profile = RadioAllProfiles->isChecked() ? std::string()
                                                            : MdoProfileNameOrDefault();
  TZuCatalogRegistry::Instance().GetCatalogMruList(Profile, List);
  // Ignores case, so "archive" comes before "Work"; a plain string comparison would put the
  // capital first.
  std::sort(List.begin(), List.end(), [](const std::string& A, const std::string& B) {
    return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) < 0;
  });
  ListCatalogs->clear();
  for (const auto& Name : List) ListCatalogs->addItem(QString::fromStdString(Name));
  if (ListCatalogs->count()) ListCatalogs->setCurrentRow(0);
  ListCatalogs->setFocus();
  // With an empty list no row change is signalled, and the details of the former selection would
  // stay.
  ShowDetails();
}

std::string TFormCatalogList::LastUsedText(const std::string& Folder) {
  // The catalog's database is written at every use; its time is the catalog's last use.
  const std::filesystem::path Db = std::filesystem::path(Folder) / "Catalog.db";
  std::error_code Ec;
  // An empty folder is ruled out first, as "Catalog.db" alone would be looked up in the current
  // directory. An error while checking counts as no file.
  if (Folder.empty() || !std::filesystem::is_regular_file(Db, Ec)) return {};
  return LumFormatDateTime("dddddd t", TDbStartup::GetFileDate(Db.string()));
}

void TFormCatalogList::ShowDetails() {
  const std::string Name = SelectedName();
  const std::string Folder =
      Name.empty() ? std::string() : TZuCatalogRegistry::Instance().GetCatalogPath(Name);
  LabelPath->setText(QString::fromStdString(Folder));
  const std::string Used = LastUsedText(Folder);
  QFont F = LabelLastUsed->font();
  // Set both ways, so the label returns to normal weight after a missing catalog. With nothing
  // selected the folder is empty, and the bold "not found" text appears too.
  F.setBold(Used.empty());
  LabelLastUsed->setFont(F);
  LabelLastUsed->setText(QString::fromStdString(Used.empty() ? C_NotFound : Used));
}

std::string TFormCatalogList::SelectedName() const {
  auto* Item = ListCatalogs->currentItem();
  return Item ? Item->text().toStdString() : std::string();
}

QStringList TFormCatalogList::Names() const {
  QStringList L;
  for (int i = 0; i < ListCatalogs->count(); ++i) L << ListCatalogs->item(i)->text();
  return L;
}

void TFormCatalogList::Browse() {
  std::string Name;
  ZuDRunGuarded([&] { Name = TCltCatalog::Browse(BrowseTitle()); });
  // The name is empty if nothing was picked or if browsing failed.
  if (Name.empty()) return;
  FillList();
  const QString Q = QString::fromStdString(Name);
  // MatchFixedString compares whole names without regard to case, so "work" finds "Work" and no
  // second entry is added.
  auto Found = ListCatalogs->findItems(Q, Qt::MatchFixedString);
  if (Found.isEmpty()) {
    // Added at the end, outside the sort order. The next FillList drops it again unless the
    // registry lists it by then.
    ListCatalogs->addItem(Q);
    ListCatalogs->setCurrentRow(ListCatalogs->count() - 1);
  } else {
    ListCatalogs->setCurrentItem(Found.first());
  }
  ShowDetails();
}

// ---- Open --------------------------------------------------------------------------------------

TFormCatalogOpen::TFormCatalogOpen(QWidget* Parent)
    : TFormCatalogList(Parent, "FormCatalogOpen", "Open Catalog", "OK", nullptr) {}

void TFormCatalogOpen::Act(bool) {
  // Read before the dialog closes. accept just hides it: the catalog opens while this handler
  // still runs, so exec returns after the work is done.
  const std::string Name = SelectedName();
  // The dialog closes first: opening runs its own status window and may take long.
  accept();
  if (Name.empty() || !Catalog) return;
  ZuDRunGuarded([&] { Catalog->Open(Name, cltOpenExistingCatalog); });
}

void TFormCatalogOpen::CreateAndShowModal() {
  TLumBusyCursor Busy;
  TFormCatalogOpen Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                          : LumUiMainForm());
  Busy.Release();
  Form.exec();
}

// ---- Delete ------------------------------------------------------------------------------------

TFormCatalogDelete::TFormCatalogDelete(QWidget* Parent)
    : TFormCatalogList(Parent, "FormCatalogDelete", "Delete Catalog", "Delete",
                       "Choose a catalog to delete. Note that only your catalog will be "
                       "deleted. All your email messages will remain.") {
  // The base class has already restored the remembered size; a height of 318 grows to 325 here.
  setMinimumSize(300, 325);
}

std::string TFormCatalogDelete::BrowseTitle() const {
  return FormatProductName("Select %0:s catalog to delete");
}

void TFormCatalogDelete::Act(bool DoubleClick) {
  const std::string Name = SelectedName();
  if (Name.empty()) {
    accept();
    return;
  }
  // The name goes into HTML, where characters such as "<" or "&" would be read as markup. The
  // deletion below gets the unescaped name.
  const std::string Question = Format(
      "<B>Delete catalog \"%s\"?</B><BR><BR>This is a PERMANENT action that cannot be "
      "reversed. Note that all your email messages will remain.<BR><BR>Proceed with the delete?",
      {EscapeHTML(Name)});
  const bool Yes = TLumDialogService::HtmlMessageDlg(Question, mtConfirmation,
                                                     TMsgDlgButtons{mbYes, mbNo}) == mrYes;
  if (!Yes) {
    // A No after the Delete button closes the dialog; after a double click it stays open for
    // another choice.
    if (!DoubleClick) accept();
    return;
  }
  accept();
  ZuDRunGuarded([&] { TCltCatalog::Delete(Name); });
}

void TFormCatalogDelete::CreateAndShowModal() {
  TLumBusyCursor Busy;
  TFormCatalogDelete Form(QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                            : LumUiMainForm());
  Busy.Release();
  Form.exec();
}
