/*
 * Lets the user pick a catalog of an earlier edition and opens the matching importer on its
 * folder. Choosing a version runs ShowImporter, which fills the list and keeps each folder in its
 * list item; ShowPath reads it back for the label. OK and Browse both end in OpenAndSetActive, the
 * one place that opens an importer. The result is not returned but left in the shared importer
 * list, where other code finds the active importer. That list is built at the end of the file and
 * must stay filled while a dialog uses it.
 */
#include "ZuD/FormCatalogImport.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "Lum/LumDialogService.h"
#include "Lum/LumFormat.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltCatalog.h"
#include "ZuD/FormCatalogOpen.h"
#include "ZuS/Startup/VxImporter.h"

TFormCatalogImport::TFormCatalogImport(QWidget* Parent, const std::vector<TVxImporter*>& Importers)
    : QDialog(Parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      FImporters(Importers) {
  setObjectName("FormCatalogImport");
  setWindowTitle("Import Catalog Settings");
  auto* Layout = new QVBoxLayout(this);
  auto* Top = new QHBoxLayout;
  Top->addWidget(new QLabel("Catalog version:", this));
  ComboVersion = new QComboBox(this);
  Top->addWidget(ComboVersion, 1);
  Layout->addLayout(Top);
  Layout->addWidget(new QLabel("Configured catalogs:", this));
  ListCatalogs = new QListWidget(this);
  Layout->addWidget(ListCatalogs, 1);
  auto* PathRow = new QHBoxLayout;
  PathRow->addWidget(new QLabel("Path:", this));
  LabelPath = new QLabel(this);
  PathRow->addWidget(LabelPath, 1);
  Layout->addLayout(PathRow);
  auto* Buttons = new QHBoxLayout;
  ButtonBrowse = new QPushButton("&Browse...", this);
  Buttons->addWidget(ButtonBrowse);
  Buttons->addStretch();
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton("Cancel", this);
  ButtonHelp = new QPushButton("Help", this);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Buttons->addWidget(ButtonHelp);
  Layout->addLayout(Buttons);
  resize(400, 340);

  // Captions go in by list order, so the combo index is also the index into FImporters. The
  // signals are connected after this, and the explicit ShowImporter call below does the first
  // fill.
  for (TVxImporter* I : FImporters) ComboVersion->addItem(QString::fromStdString(I->FCaption));
  if (ComboVersion->count()) ComboVersion->setCurrentIndex(0);
  connect(ComboVersion, &QComboBox::currentIndexChanged, this, &TFormCatalogImport::ShowImporter);
  connect(ListCatalogs, &QListWidget::currentRowChanged, this, &TFormCatalogImport::ShowPath);
  connect(ButtonOK, &QPushButton::clicked, this, &TFormCatalogImport::ButtonOKClick);
  connect(ButtonBrowse, &QPushButton::clicked, this, &TFormCatalogImport::ButtonBrowseClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, [] { ZuDShowHelp(137); });
  ShowImporter();
}

void TFormCatalogImport::ShowImporter() {
  const int Index = ComboVersion->currentIndex();
  // The index is -1 when the combo is empty; then no importer is active in the dialog and the list
  // stays empty.
  FActiveImporter = Index >= 0 && Index < int(FImporters.size()) ? FImporters[Index] : nullptr;
  ListCatalogs->clear();
  if (FActiveImporter) {
    std::vector<std::pair<std::string, std::string>> Catalogs;
    // If reading the catalogs fails, the error is reported and the list shows what was collected
    // so far, possibly nothing.
    ZuDRunGuarded([&] {
      for (const auto& C : FActiveImporter->GetCatalogs())
        Catalogs.emplace_back(C->FCatalogName, C->FCatalogPath);
    });
    // Pairs sort by name, then by path. The comparison is case-sensitive, so "Work" comes before
    // "archive".
    std::sort(Catalogs.begin(), Catalogs.end());
    for (const auto& [Name, Path] : Catalogs) {
      auto* Item = new QListWidgetItem(QString::fromStdString(Name), ListCatalogs);
      Item->setData(Qt::UserRole, QString::fromStdString(Path));
    }
  }
  if (ListCatalogs->count()) ListCatalogs->setCurrentRow(0);
  // Needed for an empty list, where no row gets selected and the label must be cleared.
  ShowPath();
  ListCatalogs->setFocus();
}

void TFormCatalogImport::ShowPath() {
  auto* Item = ListCatalogs->currentItem();
  LabelPath->setText(Item ? Item->data(Qt::UserRole).toString() : QString());
}

// The importers outlive the dialog, so this one may still be open on another folder; it is closed
// before it is opened on the new one.
bool TFormCatalogImport::OpenAndSetActive(const std::string& Folder) {
  if (!FActiveImporter) return false;
  TLumBusyCursor Busy;
  bool Opened = false;
  ZuDRunGuarded([&] {
    FActiveImporter->FCatalogPath = Folder;
    FActiveImporter->Close();
    FActiveImporter->Open();
    TVxImporter::SetActiveImporter(FImporters, FActiveImporter);
    // Set last, so an exception in any step above leaves it false and the importer is closed again
    // below.
    Opened = true;
  });
  if (!Opened) FActiveImporter->Close();
  return Opened;
}

void TFormCatalogImport::ButtonOKClick() {
  auto* Item = ListCatalogs->currentItem();
  if (!Item)
    TVxImporter::SetActiveImporter(FImporters, nullptr);
  else
    OpenAndSetActive(Item->data(Qt::UserRole).toString().toStdString());
  // Closes even if the importer could not be opened; the guard has already reported the error.
  // Browse, in contrast, closes the dialog after a successful open and otherwise leaves it up.
  accept();
}

void TFormCatalogImport::ButtonBrowseClick() {
  if (!FActiveImporter) return;
  TLumOpenFileRequest R;
  ZuDRunGuarded([&] { R.InitialDir = TCltCatalog::DefaultCatalogPath(""); });
  R.Title = FormatProductName("Open Catalog for Import");
  R.FileName = FActiveImporter->FBrowseFilename;
  R.Filter = Format("Catalog configuration files|%0:s", {FActiveImporter->FBrowseFilename});
  R.Options = TLumOpenOptions{lumOpenFileMustExist, lumOpenNoChangeDir, lumOpenEnableSizing};
  const auto File = TLumDialogService::OpenFileDlg(R);
  if (!File) return;
  // The importer wants the folder, not the file: "/mail/old/a.cfg" gives "/mail/old".
  if (OpenAndSetActive(std::filesystem::path(*File).parent_path().string())) accept();
}

void TFormCatalogImport::CreateAndShowModal(const std::vector<TVxImporter*>& Importers) {
  TLumBusyCursor Busy;
  TFormCatalogImport Form(
      QApplication::activeModalWidget() ? QApplication::activeModalWidget() : LumUiMainForm(),
      Importers);
  // The busy cursor covers the constructor, which already reads the first importer's catalogs, and
  // must be gone before the user works in the dialog.
  Busy.Release();
  Form.exec();
}

namespace {
// Owns the importers; GImporterList holds plain pointers to the same objects in the same order.
std::vector<std::unique_ptr<TVxImporter>> GImporters;
std::vector<TVxImporter*> GImporterList;
}  // namespace

const std::vector<TVxImporter*>& ZuDCatalogImporters() {
  if (GImporters.empty()) {
    // Edition 5 comes first and is therefore the version preselected in the dialog.
    for (int32_t Edition : {5, 2, 1}) {
      GImporters.push_back(std::make_unique<TV3Importer>(Edition));
      GImporterList.push_back(GImporters.back().get());
    }
  }
  return GImporterList;
}

void ZuDFreeCatalogImporters() {
  // The plain pointers go before their owners. Pointers taken from the list earlier are invalid
  // after this, and the next ZuDCatalogImporters call builds new importers.
  GImporterList.clear();
  GImporters.clear();
}
