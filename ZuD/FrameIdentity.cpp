/*
 * Lets the user keep a check list of mail addresses and type new ones into a small modal dialog.
 * The list widget is only a view: the rows and their rules live in FIdentity, and each tree item
 * carries its row's index. Code that adds or removes rows must therefore call Reload, which
 * rebuilds every item. Ticks travel the other way, from the item to FIdentity, except while a
 * rebuild is running.
 */
#include "ZuD/FrameIdentity.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumUtf.h"
#include "ZuD/WizUi.h"

TFormEnterEmailAddress::TFormEnterEmailAddress(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("Enter Email Address");
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel("Email address:", this));
  EditAddress = new QLineEdit(this);
  EditAddress->setMinimumWidth(320);
  Layout->addWidget(EditAddress);
  auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ButtonOK = Buttons->button(QDialogButtonBox::Ok);
  ButtonOK->setDefault(true);
  Layout->addWidget(Buttons);
  connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// FAddress is overwritten on each OK, even when the query then refuses it and the dialog stays
// open. A caller must therefore check the result of exec() too. Empty text skips the query and
// closes as accepted.
void TFormEnterEmailAddress::accept() {
  FAddress = WizS(EditAddress->text().trimmed());
  bool bClose = true;
  if (FCloseQuery && !FAddress.empty()) WizGuard([&] { bClose = FCloseQuery(FAddress); });
  if (bClose) QDialog::accept();
}

TFrameIdentity::TFrameIdentity(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QHBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Tree = new QTreeWidget(this);
  Tree->setObjectName("Tree");
  Tree->setColumnCount(1);
  Tree->setHeaderLabels({"Address"});
  Tree->setRootIsDecorated(false);
  Layout->addWidget(Tree, 1);
  auto* Side = new QVBoxLayout;
  ButtonAdd = new QPushButton("&Add...", this);
  ButtonRemove = new QPushButton("&Remove", this);
  // Without this, Enter pressed in a surrounding dialog could click one of these buttons.
  ButtonAdd->setAutoDefault(false);
  ButtonRemove->setAutoDefault(false);
  ButtonRemove->setEnabled(false);
  Side->addWidget(ButtonAdd);
  Side->addWidget(ButtonRemove);
  Side->addStretch(1);
  Layout->addLayout(Side);
  connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int) { ItemChanged(Item); });
  connect(Tree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* Current, QTreeWidgetItem*) { ButtonRemove->setEnabled(Current != nullptr); });
  connect(ButtonAdd, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonAddClick(); }); });
  connect(ButtonRemove, &QPushButton::clicked, this, [this] { WizGuard([this] { ButtonRemoveClick(); }); });
}

void TFrameIdentity::Reload() {
  // The items already belong to the tree while they are filled, so each setter below raises
  // itemChanged. The flag keeps those signals from reaching FIdentity as if the user had ticked a
  // box.
  FLoading = true;
  Tree->clear();
  for (size_t i = 0; i < FIdentity.FRows.size(); ++i) {
    const TWizIdentity::TRow& Row = FIdentity.FRows[i];
    auto* Item = new QTreeWidgetItem(Tree);
    Item->setText(0, Row.DisplayName.empty() ? WizQ(Row.Entry.FAddress) : QString::fromStdU16String(Row.DisplayName));
    // The index holds only until FRows changes.
    Item->setData(0, Qt::UserRole, int(i));
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(0, Row.Checked() ? Qt::Checked : Qt::Unchecked);
    if (Row.Entry.FAddressOrigin == mdoUserDefinedAddress) {
      QFont Bold = Item->font(0);
      Bold.setBold(true);
      Item->setFont(0, Bold);
    }
    if (Row.bNew) Item->setBackground(0, Tree->palette().color(QPalette::ToolTipBase));
  }
  ButtonRemove->setEnabled(Tree->currentItem() != nullptr);
  FLoading = false;
}

int32_t TFrameIdentity::FocusedRow() const {
  QTreeWidgetItem* Item = Tree->currentItem();
  return Item ? Item->data(0, Qt::UserRole).toInt() : -1;
}

void TFrameIdentity::ButtonAddClick() {
  TFormEnterEmailAddress Form(this);
  Form.setWindowTitle("Add Email Address");
  Form.FCloseQuery = [this](const std::string& sAddress) { return FIdentity.CanAddAddress(sAddress); };
  if (Form.exec() != QDialog::Accepted || Form.FAddress.empty()) return;
  // A negative index means nothing was added, and the tree is left as it is.
  const int32_t Index = FIdentity.AddUserAddress(Form.FAddress);
  if (Index < 0) return;
  const std::string Added = FIdentity.FRows[size_t(Index)].Entry.FAddress;
  Reload();
  const int32_t Row = FIdentity.FindNode(Added);
  // Items are built in FRows order, so a row index is also a top-level index. Clearing the tree
  // dropped the selection, so it is set again here; an index of -1 yields no item.
  if (QTreeWidgetItem* Item = Tree->topLevelItem(Row)) {
    Tree->setCurrentItem(Item);
    Tree->scrollToItem(Item);
  }
}

void TFrameIdentity::ButtonRemoveClick() {
  // The button is enabled only with a current item; without one the index passed is -1.
  FIdentity.RemoveRow(FocusedRow());
  Reload();
}

void TFrameIdentity::ItemChanged(QTreeWidgetItem* Item) {
  if (FLoading) return;
  FIdentity.SetChecked(Item->data(0, Qt::UserRole).toInt(), Item->checkState(0) == Qt::Checked);
}
