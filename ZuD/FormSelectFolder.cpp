#include "ZuD/FormSelectFolder.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Zu/Ui/ZuUiWindowState.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuS/Srv/TxnData.h"

namespace {

// The picture of a folder of the entry's kind; the cached folder when there is one.
QIcon FolderIcon(const TTxnDataFolderReadCorresp& E) {
  // Such an entry still gets its row, just without a picture.
  if (E.FolderId == 0) return {};
  uint8_t Index = 0;
  if (TCltFolder* Cached = TCltFolders::Instance().HashFindFolder(E.FolderId, 0)) {
    Index = Cached->GetImageIndex();
  } else {
    // With no cached folder, a temporary one of the entry's type is made only to ask for its
    // image, and is freed on return.
    std::unique_ptr<TTxnDataFolder> Made = CreateTxnClientFolder(E.FolderType);
    // The cast gives null both when nothing was made and when the object is of another class;
    // either way the row has no icon.
    auto* F = dynamic_cast<TCltFolder*>(Made.get());
    if (!F) return {};
    F->FolderType = E.FolderType;
    Index = F->GetImageIndex();
  }
  return QIcon(TFormImages::Instance().ImagesFolderCorrectDPI.Pixmap(Index));
}

// Fills the caller's two button members through the references. Only Cancel is connected here, as
// OK must run each dialog's own Choose.
void Buttons(QDialog* D, QVBoxLayout* Outer, QPushButton*& OK, QPushButton*& Cancel) {
  auto* Row = new QHBoxLayout;
  OK = new QPushButton("OK", D);
  OK->setObjectName("ButtonOK");
  OK->setDefault(true);
  Cancel = new QPushButton("Cancel", D);
  Cancel->setObjectName("ButtonCancel");
  Row->addStretch(1);
  Row->addWidget(OK);
  Row->addWidget(Cancel);
  Outer->addLayout(Row);
  QObject::connect(Cancel, &QPushButton::clicked, D, &QDialog::reject);
}

}  // namespace

std::string ZuDOutlookAddressString(const std::string& Name, const std::string& Address) {
  // The comparison is exact, so a name that differs from the address only in letter case is still
  // shown in front of it.
  if (Name.empty() || Name == Address) return Address;
  return Name + " [" + Address + "]";
}

TFormSelectFolder::TFormSelectFolder(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormSelectFolder");
  setWindowTitle("Select Folder");
  auto* Outer = new QVBoxLayout(this);
  ListFolders = new QListWidget(this);
  ListFolders->setObjectName("ListFolders");
  Outer->addWidget(ListFolders, 1);
  Buttons(this, Outer, ButtonOK, ButtonCancel);
  resize(320, 260);
  ZuKeepFormPlacement(this);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { Choose(); });
  connect(ListFolders, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
}

void TFormSelectFolder::Initialize(const TZuDCorrespList& List) {
  FList = List;
  // Cleared here so that a dialog filled again and then cancelled does not report the earlier
  // choice.
  FSelected = -1;
  ListFolders->clear();
  for (const TTxnDataFolderReadCorresp* E : List)
    new QListWidgetItem(FolderIcon(*E), QString::fromStdU16String(E->FolderName), ListFolders);
  if (ListFolders->count() > 0) ListFolders->setCurrentRow(0);
}

// Call it after Initialize, which selects row 0. If no entry is primary, that selection stays.
void TFormSelectFolder::SelectPrimaryCorresp() {
  for (size_t I = 0; I < FList.size(); ++I)
    if (FList[I]->IsPrimaryCorresp) {
      ListFolders->setCurrentRow(static_cast<int>(I));
      return;
    }
}

void TFormSelectFolder::Choose() {
  // An empty list has no current row, so OK then leaves -1, as cancelling does.
  FSelected = ListFolders->currentRow();
  accept();
}

TFormSelectMessageAddresses::TFormSelectMessageAddresses(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormSelectMessageAddresses");
  setWindowTitle("Select Addresses");
  auto* Outer = new QVBoxLayout(this);
  ListAddresses = new QListWidget(this);
  ListAddresses->setObjectName("ListAddresses");
  Outer->addWidget(ListAddresses, 1);
  Buttons(this, Outer, ButtonOK, ButtonCancel);
  resize(380, 260);
  ZuKeepFormPlacement(this);
  connect(ButtonOK, &QPushButton::clicked, this, [this] { Choose(); });
  connect(ListAddresses, &QListWidget::itemDoubleClicked, this, [this] { Choose(); });
}

void TFormSelectMessageAddresses::Initialize(const TZuDCorrespList& List, bool MultiSelect) {
  FList = List;
  ListAddresses->clear();
  ListAddresses->setSelectionMode(MultiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  for (const TTxnDataFolderReadCorresp* E : List)
    new QListWidgetItem(FolderIcon(*E), QString::fromStdString(ZuDOutlookAddressString(E->AddressName, E->Address)),
                        ListAddresses);
  if (ListAddresses->count() > 0) {
    ListAddresses->setCurrentRow(0);
    ListAddresses->item(0)->setSelected(true);
  }
}

// Addresses are joined in list order, not in the order they were clicked: with rows 0 and 2
// selected, the result is the first entry, "; " and the third.
void TFormSelectMessageAddresses::Choose() {
  FSelectedAddresses.clear();
  for (int I = 0; I < ListAddresses->count(); ++I) {
    if (!ListAddresses->item(I)->isSelected()) continue;
    const TTxnDataFolderReadCorresp& E = *FList[static_cast<size_t>(I)];
    if (!FSelectedAddresses.empty()) FSelectedAddresses += "; ";
    FSelectedAddresses += ZuDOutlookAddressString(E.AddressName, E.Address);
  }
  // The current row is the one with the focus; in a multiple selection it need not be one of the
  // selected rows.
  FSelectedFolder = ListAddresses->currentRow();
  accept();
}
