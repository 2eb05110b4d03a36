/*
 * Lists a TWizStorePicker's rows with check boxes and asks the picker before a tick may stay.
 * Reload copies the rows into items that remember their row index; ItemChanged sends that index
 * back and then notifies OnChecked. FLoading mutes the handler while the frame itself alters
 * items.
 */
#include "ZuD/FrameSelectStores.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoStore.h"
#include "ZuD/WizUi.h"

TFrameSelectStores::TFrameSelectStores(QWidget* Parent) : QWidget(Parent) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Tree = new QTreeWidget(this);
  Tree->setObjectName("Tree");
  Tree->setColumnCount(2);
  Tree->setHeaderLabels({"Message Store", "Type"});
  Tree->setRootIsDecorated(false);
  Tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  Layout->addWidget(Tree);
  connect(Tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int) { ItemChanged(Item); });
}

void TFrameSelectStores::Reload() {
  FLoading = true;
  Tree->clear();
  for (int32_t i = 0; i < FPicker.RowCount(); ++i) {
    const TWizStorePicker::TRow& Row = FPicker.Row(i);
    auto* Item = new QTreeWidgetItem(Tree);
    Item->setText(0, QString::fromStdU16String(Row.Store->FName));
    Item->setText(1, WizQ(Row.Store->GetStoreTypeAsString()));
    // The index ties the item to the picker's row, so Reload must follow when rows are added,
    // removed or reordered.
    Item->setData(0, Qt::UserRole, i);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(0, Row.bChecked ? Qt::Checked : Qt::Unchecked);
    if (Row.Store->FIsDefaultStore) {
      QFont Bold = Item->font(0);
      Bold.setBold(true);
      Item->setFont(0, Bold);
    }
    if (!Row.Store->FIsAvailable)
      for (int c = 0; c < 2; ++c) Item->setForeground(c, Tree->palette().color(QPalette::Disabled, QPalette::Text));
    Item->setHidden(!Row.bVisible);
  }
  if (Tree->topLevelItemCount() > 0) Tree->setCurrentItem(Tree->topLevelItem(0));
  FLoading = false;
}

void TFrameSelectStores::ItemChanged(QTreeWidgetItem* Item) {
  if (FLoading) return;
  const int32_t Index = Item->data(0, Qt::UserRole).toInt();
  const bool bWant = Item->checkState(0) == Qt::Checked;
  bool bAccepted = true;
  if (bWant) {
    // Counts as refused until CheckRow returns, so a failed check also takes the tick back.
    bAccepted = false;
    WizGuard([&] {
      TLumBusyCursor Busy;
      bAccepted = FPicker.CheckRow(Index);
    });
  } else {
    FPicker.UncheckRow(Index);
  }
  if (!bAccepted) {
    // Clearing the tick emits itemChanged again; unmuted, that would call UncheckRow for a row
    // that was never accepted.
    FLoading = true;
    Item->setCheckState(0, Qt::Unchecked);
    FLoading = false;
    return;
  }
  // Reached after an accepted check or any uncheck; a refusal has returned above.
  if (OnChecked) WizGuard(OnChecked);
}
