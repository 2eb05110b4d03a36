/*
 * Shows a TWizFolderPicker's node tree as a QTreeWidget and passes check box changes back to it.
 * The picker holds the state: its rows are changed first and Reload then rebuilds the items from
 * them. Each item carries a plain pointer to its node, so a change that replaces nodes must be
 * followed by Reload before an item is used. FLoading separates the frame's own item changes from
 * the user's.
 */
#include "ZuD/FrameSelectFolders.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoFolder.h"
#include "Mdo/MdoStore.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuD/WizUi.h"

// Lets a node pointer be stored in an item's QVariant and read back by ItemChanged.
Q_DECLARE_METATYPE(TWizFolderNode*)

namespace {

// The shared folder pictures: a checked row shows the sent-items picture in the sent picker
// and the excluded one in the others; otherwise the folder's kind.
int FolderImage(const TWizFolderNode& Node, TFolderTypeSelect Select) {
  if (Node.bChecked) return Select == ftsSentFolder ? 28 : 34;
  // Folder is dereferenced here, so callers must keep store rows out.
  switch (Node.Folder->FFolderType) {
    case mdoFolderDrafts: return 25;
    case mdoFolderInbox: return 26;
    case mdoFolderOutbox: return 27;
    case mdoFolderSentItems: return 28;
    case mdoFolderDeletedItems: return 29;
    case mdoFolderContacts: return 30;
    default: return 24;
  }
}

}  // namespace

TFrameSelectFolders::TFrameSelectFolders(TFolderTypeSelect Select, QWidget* Parent)
    : QWidget(Parent), FPicker(Select) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Tree = new QTreeWidget(this);
  Tree->setObjectName("Tree");
  Tree->setColumnCount(1);
  Tree->setHeaderHidden(true);
  Layout->addWidget(Tree);
  connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int) { ItemChanged(Item); });
}

void TFrameSelectFolders::Initialize() {
  FPicker.Initialize();
  Reload();
}

void TFrameSelectFolders::ShowSelectedStores(const std::vector<TMdoStore*>& Stores) {
  {
    // The inner block ends the busy cursor object's life before the tree is rebuilt.
    TLumBusyCursor Busy;
    FPicker.ShowSelectedStores(Stores);
  }
  Reload();
}

void TFrameSelectFolders::ApplyPrevConfig(TSrvCatalogConfig* Config) {
  FPicker.ApplyPrevConfig(Config);
  Reload();
}

void TFrameSelectFolders::AddNode(QTreeWidgetItem* Parent, TWizFolderNode& Node) {
  auto* Item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree);
  Item->setData(0, Qt::UserRole, QVariant::fromValue(&Node));
  if (Node.bStoreRow) {
    Item->setText(0, QString::fromStdU16String(Node.Store->FName));
    QFont Bold = Item->font(0);
    Bold.setBold(true);
    Item->setFont(0, Bold);
  } else {
    Item->setText(0, QString::fromStdU16String(Node.Folder->GetName()));
    Item->setIcon(0, QIcon(TFormImages::Instance().ImagesFolder.Pixmap(FolderImage(Node, FPicker.FFolderSelect))));
  }
  // An item without a check state draws no box, so rows that cannot be chosen skip both calls.
  if (Node.bHasCheckBox) {
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(0, Node.bChecked ? Qt::Checked : Qt::Unchecked);
  }
  Item->setHidden(!Node.bVisible);
  for (auto& Child : Node.Children) AddNode(Item, *Child);
  Item->setExpanded(Node.bExpanded);
}

void TFrameSelectFolders::Reload() {
  // Filling in items emits itemChanged, which would otherwise run the picker's rules on rows
  // merely being displayed.
  FLoading = true;
  Tree->clear();
  for (auto& Row : FPicker.FStoreRows) AddNode(nullptr, *Row);
  FLoading = false;
}

void TFrameSelectFolders::ItemChanged(QTreeWidgetItem* Item) {
  if (FLoading) return;
  auto* Node = Item->data(0, Qt::UserRole).value<TWizFolderNode*>();
  if (!Node) return;
  bool bAccepted = true;
  if (Item->checkState(0) != Qt::Checked) {
    Node->bChecked = false;
  } else {
    // Starts as refused, so a CheckNode that never returns an answer leaves the row unchecked.
    // Unchecking needs no consent and is written straight to the node.
    bAccepted = false;
    WizGuard([&] { bAccepted = FPicker.CheckNode(*Node); });
  }
  FLoading = true;
  if (!bAccepted) Item->setCheckState(0, Qt::Unchecked);
  // The picture depends on bChecked, so it is chosen after the picker has decided.
  if (Node->Folder) Item->setIcon(0, QIcon(TFormImages::Instance().ImagesFolder.Pixmap(FolderImage(*Node, FPicker.FFolderSelect))));
  FLoading = false;
}
