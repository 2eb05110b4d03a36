/*
 * Builds and runs the property page for one folder: its facts, action links, names, phones,
 * display options and address rules. FolderChanged fills the page from the form's current folder
 * through transactions on the main session. Address edits stay in memory until saving: a tree row
 * holds an index into FNodes, and the node points to address objects owned by FAddresses and notes
 * a deletion, a replacement or a move. SaveChanges writes the fields first and then turns the
 * nodes into delete, add and move transactions. The action links do not wait for a save but run at
 * once.
 */
#include "ZuD/FrameCorrespFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoAddress.h"
#include "Mdo/MdoGlobal.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/FormAddressRule.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnNameFolder.h"

namespace {

QString Q(const std::u16string& S) { return QString::fromStdU16String(S); }
QString Q(const std::string& S) { return QString::fromStdString(S); }
// The fields are saved through this, so one that holds only blanks is stored as an empty string.
std::u16string Trimmed(const QLineEdit* E) { return E->text().trimmed().toStdU16String(); }

QLabel* Heading(QWidget* Parent, const char* Text) {
  auto* L = new QLabel(Text, Parent);
  QFont Bold = L->font();
  Bold.setBold(true);
  L->setFont(Bold);
  return L;
}

QLineEdit* Edit(QWidget* Parent, const char* Name) {
  auto* E = new QLineEdit(Parent);
  E->setObjectName(Name);
  return E;
}

QLabel* Value(QWidget* Parent, const char* Name) {
  auto* L = new QLabel(Parent);
  L->setObjectName(Name);
  // Without a fixed format QLabel guesses, and a value that looks like markup would be drawn as
  // rich text.
  L->setTextFormat(Qt::PlainText);
  return L;
}

// The least height of the list while the name fields show; FolderChanged adds the height of the
// name panel when that is hidden.
constexpr int C_DesignTreeHeight = 120;

// The order here is the order of the links on the page. An action appears only when the folder
// permits it and a link label is still free.
const std::vector<TeCltFolderAction> C_Candidates = {cltFolderMakeHot,       cltFolderEmpty,      cltFolderCombine,
                                                     cltFolderMoveToCorresp, cltFolderMoveToBulk, cltFolderMove};

}  // namespace

// Only creates and connects the widgets; folder data comes with FolderChanged. Form may be null,
// and FolderChanged then finds no folder.
TFrameCorrespFolder::TFrameCorrespFolder(TFormPropFolder* Form) : QWidget(Form), FForm(Form) {
  setObjectName("FrameCorrespFolder");
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(10, 8, 10, 8);

  // Facts left, action links right.
  auto* TopRow = new QHBoxLayout;
  auto* Facts = new QGridLayout;
  const auto Fact = [&](int Row, const char* Caption, const char* Name) {
    Facts->addWidget(new QLabel(Caption, this), Row, 0);
    QLabel* V = Value(this, Name);
    Facts->addWidget(V, Row, 1);
    return V;
  };
  LabelType = Fact(0, "Type:", "LabelType");
  LabelItems = Fact(1, "Items:", "LabelItems");
  LabelUpdated = Fact(2, "Updated:", "LabelUpdated");
  LabelIsHot = Fact(3, "Is Hot:", "LabelIsHot");
  Facts->setColumnStretch(1, 1);
  TopRow->addLayout(Facts, 1);
  auto* Actions = new QVBoxLayout;
  Actions->setSpacing(2);
  HeadingActions = Heading(this, "Actions");
  HeadingActions->setObjectName("HeadingActions");
  Actions->addWidget(HeadingActions);
  for (int I = 0; I < C_ActionLinks; ++I) {
    auto* L = new QLabel(this);
    L->setObjectName(QString("Action%1").arg(I));
    // The labels are made once and reused for each folder. The handler knows only its position and
    // looks up the action in FLinkAction, so FolderChanged can give a label another action without
    // reconnecting it.
    connect(L, &QLabel::linkActivated, this, [this, I] { ActionClick(I); });
    Actions->addWidget(L);
    FActions.push_back(L);
  }
  Actions->addStretch();
  // Keeps FLinkAction as long as FActions, since both are indexed by the same link number.
  FLinkAction.assign(C_ActionLinks, cltFolderNoAction);
  TopRow->addLayout(Actions);
  Layout->addLayout(TopRow);

  // Name and phones.
  PanelNames = new QWidget(this);
  PanelNames->setObjectName("PanelNames");
  auto* Names = new QGridLayout(PanelNames);
  Names->setContentsMargins(0, 6, 0, 0);
  EditFirstName = Edit(PanelNames, "EditFirstName");
  EditMiddleName = Edit(PanelNames, "EditMiddleName");
  EditLastName = Edit(PanelNames, "EditLastName");
  EditOrganizationName = Edit(PanelNames, "EditOrganizationName");
  EditBusinessPhone = Edit(PanelNames, "EditBusinessPhone");
  EditHomePhone = Edit(PanelNames, "EditHomePhone");
  EditMobilePhone = Edit(PanelNames, "EditMobilePhone");
  auto* FirstMid = new QHBoxLayout;
  FirstMid->addWidget(EditFirstName, 2);
  FirstMid->addWidget(EditMiddleName, 1);
  Names->addWidget(new QLabel("First / Mid:", PanelNames), 0, 0);
  Names->addLayout(FirstMid, 0, 1);
  Names->addWidget(new QLabel("Last:", PanelNames), 1, 0);
  Names->addWidget(EditLastName, 1, 1);
  Names->addWidget(new QLabel("Company:", PanelNames), 2, 0);
  Names->addWidget(EditOrganizationName, 2, 1);
  Names->addWidget(new QLabel("Bus:", PanelNames), 0, 2);
  Names->addWidget(EditBusinessPhone, 0, 3);
  Names->addWidget(new QLabel("Home:", PanelNames), 1, 2);
  Names->addWidget(EditHomePhone, 1, 3);
  Names->addWidget(new QLabel("Mobile:", PanelNames), 2, 2);
  Names->addWidget(EditMobilePhone, 2, 3);
  Names->setColumnStretch(1, 3);
  Names->setColumnStretch(3, 2);
  Layout->addWidget(PanelNames);

  // The address rules.
  Layout->addWidget(Heading(this, "Addresses or address patterns"));
  auto* ListRow = new QHBoxLayout;
  Tree = new QTreeWidget(this);
  Tree->setObjectName("Tree");
  Tree->setHeaderLabels({"Address / pattern", "Behavior"});
  Tree->setRootIsDecorated(false);
  Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  Tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Only the address column takes up spare width; with the last section stretching, the width of
  // 100 set for Behavior would not hold.
  Tree->header()->setStretchLastSection(false);
  Tree->header()->resizeSection(1, 100);
  Tree->setMinimumHeight(C_DesignTreeHeight);
  ListRow->addWidget(Tree, 1);
  auto* Buttons = new QVBoxLayout;
  const auto Button = [&](const char* Caption, const char* Name) {
    auto* B = new QPushButton(Caption, this);
    B->setObjectName(Name);
    Buttons->addWidget(B);
    return B;
  };
  ButtonAdd = Button("&Add...", "ButtonAdd");
  ButtonChange = Button("&Change...", "ButtonChange");
  ButtonRemove = Button("&Remove", "ButtonRemove");
  ButtonMove = Button("&Move...", "ButtonMove");
  Buttons->addStretch();
  ListRow->addLayout(Buttons);
  Layout->addLayout(ListRow, 1);
  connect(ButtonAdd, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { AddClick(); }); });
  connect(ButtonChange, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { ChangeClick(); }); });
  connect(ButtonRemove, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { RemoveClick(); }); });
  connect(ButtonMove, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { MoveClick(); }); });
  // A double click obeys the same rule as the button: in the unsorted bulk folder Change is
  // disabled, so nothing opens.
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (ButtonChange->isEnabled()) PropFolderGuard([this] { ChangeClick(); });
  });

  // Outlook contact, counts, name column, priority.
  auto* Bottom = new QHBoxLayout;
  auto* Left = new QVBoxLayout;
  PanelOutlookContact = new QWidget(this);
  PanelOutlookContact->setObjectName("PanelOutlookContact");
  auto* Contact = new QVBoxLayout(PanelOutlookContact);
  Contact->setContentsMargins(0, 0, 0, 0);
  Contact->addWidget(Heading(PanelOutlookContact, "Outlook Contact"));
  LinkLookup = new QLabel("<a href=\"a\">Look up Address Book</a>", PanelOutlookContact);
  LinkLookup->setObjectName("LinkLookup");
  Contact->addWidget(LinkLookup);
  // LookupClick reports a failed search by raising ELumMessage, so it has to run inside the guard.
  connect(LinkLookup, &QLabel::linkActivated, this, [this] { PropFolderGuard([this] { LookupClick(); }); });
  Left->addWidget(PanelOutlookContact);
  Left->addWidget(Heading(this, "Show in Name column"));
  CheckFolderName = new QCheckBox("Folder name", this);
  CheckFolderName->setObjectName("CheckFolderName");
  CheckOriginalName = new QCheckBox("Original name from message", this);
  CheckOriginalName->setObjectName("CheckOriginalName");
  Left->addWidget(CheckFolderName);
  Left->addWidget(CheckOriginalName);
  // One of the two is always checked.
  connect(CheckFolderName, &QCheckBox::toggled, this, [this](bool bOn) {
    // The two handlers cannot chase each other: setChecked on a box that is already on emits
    // nothing, and a box that turns on is ignored by its own handler.
    if (!bOn) CheckOriginalName->setChecked(true);
  });
  connect(CheckOriginalName, &QCheckBox::toggled, this, [this](bool bOn) {
    if (!bOn) CheckFolderName->setChecked(true);
  });
  Left->addStretch();
  auto* Right = new QVBoxLayout;
  Right->addWidget(Heading(this, "Folder Counts"));
  // The three buttons exclude each other because they share this widget as parent. Another radio
  // button placed directly on the page would join the same group.
  RadioUnread = new QRadioButton("Show # of Unread items", this);
  RadioUnread->setObjectName("RadioUnread");
  RadioTotal = new QRadioButton("Show total # of items", this);
  RadioTotal->setObjectName("RadioTotal");
  RadioBoth = new QRadioButton("Show both", this);
  RadioBoth->setObjectName("RadioBoth");
  Right->addWidget(RadioUnread);
  Right->addWidget(RadioTotal);
  Right->addWidget(RadioBoth);
  CheckPriority = new QCheckBox("Priority:", this);
  CheckPriority->setObjectName("CheckPriority");
  // Puts the caption to the left of the box.
  CheckPriority->setLayoutDirection(Qt::RightToLeft);
  Right->addWidget(CheckPriority);
  Right->addStretch();
  Bottom->addLayout(Left, 1);
  Bottom->addLayout(Right, 1);
  Layout->addLayout(Bottom);
  setMinimumWidth(600);
}

TFrameCorrespFolder::~TFrameCorrespFolder() = default;

// Refills the whole page and thereby drops address edits that were not saved. Without a folder it
// returns with the widgets as they were; FFolder is then null, which turns SaveChanges and the
// action links into no-ops.
void TFrameCorrespFolder::FolderChanged() {
  FFolder = FForm ? FForm->Folder() : nullptr;
  if (!FFolder) return;
  TCltFolder* F = FFolder;
  LabelType->setText(Q(F->GetTypeName()));
  LabelItems->setText(Q(FormatIntegerAsFloat("%.0n", F->VisibleShortcuts)));
  LabelUpdated->setText(Q(PropFolderUpdatedText(F->MruDateTime)));
  LabelIsHot->setText(teZuHotOn.Contains(F->HotType) ? "Yes" : "No");

  const TeZuSummaryNameDisplay eDisplay = F->SummaryNameDisplay;
  const bool bFolderName = eDisplay == zuSummaryDisplayFolderName || eDisplay == zuSummaryDisplayBothNames;
  const bool bOriginal = eDisplay == zuSummaryDisplayOriginalName || eDisplay == zuSummaryDisplayBothNames;
  {
    // Set both before either toggle handler can force the other on.
    const QSignalBlocker B1(CheckFolderName), B2(CheckOriginalName);
    // With the handlers blocked, this line itself has to keep one box on: a stored value that is
    // none of the three known ones checks the folder name. zuSummaryDisplayOriginalName gives off
    // and on, zuSummaryDisplayBothNames gives on and on.
    CheckFolderName->setChecked(bFolderName || !bOriginal);
    CheckOriginalName->setChecked(bOriginal);
  }
  CheckPriority->show();
  CheckPriority->setEnabled(true);
  CheckPriority->setChecked(F->SummaryColor != 0);

  for (QLabel* L : FActions) {
    L->hide();
    L->clear();
  }
  FLinkAction.assign(C_ActionLinks, cltFolderNoAction);
  FActionCount = 0;
  HeadingActions->hide();
  // Permitted actions fill the labels from the top without gaps, so a link number is not a
  // candidate number. If only cltFolderEmpty and cltFolderMove are permitted, they become links 0
  // and 1, though they stand at 1 and 5 in the list.
  for (TeCltFolderAction A : C_Candidates) {
    if (FActionCount >= C_ActionLinks) break;
    if (!F->IsPermitted(A)) continue;
    QLabel* L = FActions[size_t(FActionCount)];
    // The label draws HTML, so the action text is escaped. The target "a" only makes it a link;
    // the handler does not look at it.
    L->setText(QString("<a href=\"a\">%1</a>").arg(Q(F->GetActionText(A)).toHtmlEscaped()));
    FLinkAction[size_t(FActionCount)] = A;
    L->show();
    HeadingActions->show();
    ++FActionCount;
  }

  // Dropped before the read: if that raises, the pointer stays null, and SaveChanges and
  // LookupClick do nothing instead of working with the details of the folder shown before.
  FFolderDetail.reset();
  TTxnFolderReadDetail Read;
  Read.FolderCid = F->GetFolderCid();
  Read.Process(MainSession, zuImmediateEvents);
  FFolderDetail = std::move(Read.Data);
  // A folder without stored details gets an empty object, so the fields come up blank and
  // SaveChanges still has something to compare with.
  if (!FFolderDetail) FFolderDetail = std::make_unique<TTxnDataFolderDetail>();
  EditFirstName->setText(Q(FFolderDetail->FirstName));
  EditMiddleName->setText(Q(FFolderDetail->MiddleName));
  EditLastName->setText(Q(FFolderDetail->LastName));
  EditOrganizationName->setText(Q(FFolderDetail->OrganizationName));
  EditBusinessPhone->setText(Q(FFolderDetail->BusinessPhone));
  EditHomePhone->setText(Q(FFolderDetail->HomePhone));
  EditMobilePhone->setText(Q(FFolderDetail->MobilePhone));
  // The right to rename the folder governs the phone fields as well as the names.
  const bool bRename = F->IsPermitted(cltFolderRename);
  for (QLineEdit* E : {EditFirstName, EditMiddleName, EditLastName, EditOrganizationName, EditBusinessPhone,
                       EditHomePhone, EditMobilePhone})
    E->setEnabled(bRename);
  // The spam senders have no names: their list takes the place of the name fields.
  const bool bNames = F->FolderType != zuBulkSpamSendersFolder;
  PanelNames->setVisible(bNames);
  // The list keeps its bottom edge: it grows by the rows it takes over.
  Tree->setMinimumHeight(C_DesignTreeHeight + (bNames ? 0 : PanelNames->sizeHint().height()));

  switch (F->CountDisplay) {
    case zuDisplayUnreadCount: RadioUnread->setChecked(true); break;
    case zuDisplayTotalCount: RadioTotal->setChecked(true); break;
    case zuDisplayBothCounts: RadioBoth->setChecked(true); break;
    default: throw ELumException("Assertion failure (FrameCorrespFolder: count display)");
  }

  LoadAddresses();
  PanelOutlookContact->setVisible(F->FolderType == zuCorrespFolder || F->FolderType == zuBulkFolder);
  SetDefaultFocus();
}

// Tree, nodes and addresses are cleared together because they refer to each other: rows hold
// positions in FNodes, and nodes hold plain pointers to objects in FAddresses. Clearing only one
// of them would leave the others pointing at the wrong thing or at nothing.
void TFrameCorrespFolder::LoadAddresses() {
  Tree->clear();
  FNodes.clear();
  FAddresses.clear();
  FEditNode = nullptr;
  TTxnAddressRead Read;
  Read.FolderCid = FFolder->GetFolderCid();
  Read.ResolveExchangeAddresses = true;
  Read.Process(MainSession, zuImmediateEvents);
  // The page takes over the objects here, as Read and its list end with this method while the
  // nodes go on pointing to them.
  for (auto& A : Read.DataList) FAddresses.push_back(std::move(A));
  QCollator Collator;
  Collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<TTxnDataAddress*> Sorted;
  for (auto& A : FAddresses) Sorted.push_back(A.get());
  // Sorts pointers only, so FAddresses keeps the order of the read. Entries that differ only in
  // case compare equal and stay in that order.
  std::stable_sort(Sorted.begin(), Sorted.end(), [&](TTxnDataAddress* A, TTxnDataAddress* B) {
    return Collator.compare(Q(A->GetDisplayAddress()), Q(B->GetDisplayAddress())) < 0;
  });
  for (TTxnDataAddress* A : Sorted) {
    auto Node = std::make_unique<TrAddressNode>();
    Node->Address = A;
    AddNode(std::move(Node));
  }
  if (Tree->topLevelItemCount() > 0) Tree->setCurrentItem(Tree->topLevelItem(0));
  UpdateButtons();
}

QTreeWidgetItem* TFrameCorrespFolder::AddNode(std::unique_ptr<TrAddressNode> Node) {
  auto* Item = new QTreeWidgetItem(Tree);
  // The row gets the position its node is about to take, so the third node is stored under 2.
  // Nodes must not be erased one by one, since later rows would then find the wrong node. The push
  // has to come before DrawNode, which looks the node up through this number.
  Item->setData(0, Qt::UserRole, qulonglong(FNodes.size()));
  FNodes.push_back(std::move(Node));
  DrawNode(Item);
  return Item;
}

// Redraws a row from its node, including whether it shows at all. It must be called after each
// change to a node, because the tree does not follow the nodes by itself.
void TFrameCorrespFolder::DrawNode(QTreeWidgetItem* Item) {
  const TrAddressNode* Node = NodeOf(Item);
  const TTxnDataAddress* A = Node ? Node->Current() : nullptr;
  if (!A) return;
  Item->setText(0, Q(A->GetDisplayAddress()));
  Item->setText(1, Q(A->GetAddressRuleAsString()));
  // Bold marks a change that is not saved yet. The Behavior column gets the font before the
  // underline is set, so only an address with an EntryId is underlined, and only in the first
  // column.
  const bool bBold = Node->NewAddress || Node->MoveToFolder;
  QFont F = Tree->font();
  F.setBold(bBold);
  Item->setFont(1, F);
  F.setUnderline(!A->EntryId.empty());
  Item->setFont(0, F);
  Item->setHidden(!Node->IsVisible());
}

// Gives null for a null item and for a number out of range, so callers may pass the current item
// of an empty tree.
TrAddressNode* TFrameCorrespFolder::NodeOf(QTreeWidgetItem* Item) const {
  if (!Item) return nullptr;
  const size_t I = Item->data(0, Qt::UserRole).toULongLong();
  return I < FNodes.size() ? FNodes[I].get() : nullptr;
}

TTxnDataAddress* TFrameCorrespFolder::GetAddress(QTreeWidgetItem* Item) const {
  const TrAddressNode* Node = NodeOf(Item);
  return Node ? Node->Current() : nullptr;
}

// Rows that were removed or moved away stay in the tree, hidden, because SaveAddressChanges still
// needs their nodes. Code that asks what the user sees has to go through this list.
std::vector<QTreeWidgetItem*> TFrameCorrespFolder::VisibleItems() const {
  std::vector<QTreeWidgetItem*> Items;
  for (int I = 0; I < Tree->topLevelItemCount(); ++I)
    if (!Tree->topLevelItem(I)->isHidden()) Items.push_back(Tree->topLevelItem(I));
  return Items;
}

// Compares the address itself, not the displayed text, and ignores case. A row removed on the page
// is not found even though it is not deleted in the catalog yet.
QTreeWidgetItem* TFrameCorrespFolder::FindAddress(const std::string& sAddress) const {
  const QString Want = Q(sAddress);
  for (QTreeWidgetItem* Item : VisibleItems())
    if (const TTxnDataAddress* A = GetAddress(Item); A && Q(A->Address).compare(Want, Qt::CaseInsensitive) == 0)
      return Item;
  return nullptr;
}

// The buttons depend on whether a row shows, not on the selection. The unsorted bulk folder allows
// nothing but Remove.
void TFrameCorrespFolder::UpdateButtons() {
  const bool bAny = !VisibleItems().empty();
  const bool bUnsorted = FFolder && FFolder->FolderType == zuBulkUnsortedFolder;
  ButtonAdd->setEnabled(!bUnsorted);
  ButtonChange->setEnabled(bAny && !bUnsorted);
  ButtonMove->setEnabled(bAny && !bUnsorted);
  ButtonRemove->setEnabled(bAny);
}

void TFrameCorrespFolder::SetDefaultFocus() {
  // isVisible is also false while a parent of the panel is hidden, so a call before the page is on
  // screen leaves the focus alone.
  if (FFolder && FFolder->IsPermitted(cltFolderRename) && PanelNames->isVisible()) EditFirstName->setFocus();
}

void TFrameCorrespFolder::ActionClick(int Index) {
  // FActionCount is the bound, not C_ActionLinks: the labels past it hold no action for this
  // folder.
  if (!FFolder || Index < 0 || Index >= FActionCount) return;
  // Folder and action are taken into locals, so the call does not depend on members that
  // FolderChanged rewrites.
  TCltFolder* F = FFolder;
  const TeCltFolderAction eAction = FLinkAction[size_t(Index)];
  PropFolderGuard([&] { F->ExecuteAction(eAction); });
  if (FForm) FForm->Refresh();
}

// ---- Address list commands ----------------------------------------------------------------------

void TFrameCorrespFolder::AddClick() { EditAddress(nullptr, std::make_unique<TTxnDataAddress>()); }

// Changes one row, the first selected one, even when several are selected. The form works on a
// copy, so Cancel leaves the listed address untouched.
void TFrameCorrespFolder::ChangeClick() {
  const QList<QTreeWidgetItem*> Selected = Tree->selectedItems();
  QTreeWidgetItem* Item = Selected.isEmpty() ? Tree->currentItem() : Selected.first();
  const TTxnDataAddress* A = GetAddress(Item);
  // A null item gives a null address, so isHidden is asked only of a real row. The current item
  // can be a hidden row when nothing is selected.
  if (!A || Item->isHidden()) return;
  auto Copy = std::make_unique<TTxnDataAddress>();
  Copy->Assign(*A);
  EditAddress(Item, std::move(Copy));
}

// Runs the rule form for a new address (Node is null) or an existing row. FEditNode and
// FEditAddress carry the state that EditAddressRule needs while the form is open, and they are
// valid only until exec returns.
void TFrameCorrespFolder::EditAddress(QTreeWidgetItem* Node, std::unique_ptr<TTxnDataAddress> Address) {
  FEditNode = Node;
  FEditAddress = std::move(Address);
  TFormAddressRule Form(this);
  Form.Initialize(FEditAddress.get());
  Form.OnEdit = [this](const std::string& sText, TeZuAddressRule eRule, TMdoMailUser* User, bool& bIsValid) {
    EditAddressRule(sText, eRule, User, bIsValid);
  };
  Form.exec();
  // On OK the check has taken the object into the page's list; otherwise it goes now.
  FEditAddress.reset();
  FEditNode = nullptr;
}

// Checks what the form delivers and, when it passes, takes it into the list. bIsValid turns true
// only on the last line, so each earlier return counts as a refusal. The tests use a scratch
// address, which leaves FEditAddress unchanged for another try.
void TFrameCorrespFolder::EditAddressRule(const std::string& sText, TeZuAddressRule eRule, TMdoMailUser* User,
                                          bool& bIsValid) {
  bIsValid = false;
  if (!FEditAddress || !FFolder) return;
  // A picked user with a primary address goes before the typed text; a user without one falls back
  // to the text, parsed with an empty namespace.
  const TMdoAddress* Primary = User ? User->FPrimaryAddress : nullptr;
  TTxnDataAddress Scratch;
  if (Primary) Scratch.ParseAddress(Primary->FNameSpace, Primary->FAddress);
  else Scratch.ParseAddress("", sText);
  // The edited row is left out, so changing only its behavior does not clash with itself. Hidden
  // rows are left out too, so an address removed on this page can be entered again.
  std::vector<std::string> Others;
  for (QTreeWidgetItem* Item : VisibleItems())
    if (Item != FEditNode)
      if (const TTxnDataAddress* A = GetAddress(Item)) Others.push_back(A->Address);
  const std::string Message = CheckAddressRule(Scratch, Others);
  if (!Message.empty()) {
    TLumDialogService::MessageDlg(Message, mtWarning, {mbOK});
    return;
  }
  // Any result but Accepted ends the check with nothing stored.
  if (TFormAddressDuplicates::CreateAndShowModalIfDuplicates(Scratch.Address, FFolder->FolderId) != QDialog::Accepted)
    return;

  // The plain pointer is taken before ownership moves to FAddresses. It stays good because the
  // move hands over the pointer and not the object, while FEditAddress itself is null from then
  // on.
  TTxnDataAddress* A = FEditAddress.get();
  if (Primary) {
    A->ParseAddress(Primary->FNameSpace, Primary->FAddress);
    A->Name = User->FName;
    A->EntryId = User->FEntryIdString;
  } else {
    A->ParseAddress("", sText);
  }
  A->AddressRule = eRule;
  FAddresses.push_back(std::move(FEditAddress));
  QTreeWidgetItem* Item = FEditNode;
  if (TrAddressNode* Node = NodeOf(Item)) {
    // Address keeps pointing to the stored entry, so saving still knows what to replace. A second
    // change of the same row only points NewAddress to the newer object.
    Node->NewAddress = A;
  } else {
    auto New = std::make_unique<TrAddressNode>();
    New->NewAddress = A;
    Item = AddNode(std::move(New));
  }
  DrawNode(Item);
  // The list allows several selected rows and the commands act on the first of them, so the old
  // selection must go before this row is selected.
  Tree->clearSelection();
  Tree->setCurrentItem(Item);
  Item->setSelected(true);
  Tree->scrollToItem(Item);
  UpdateButtons();
  bIsValid = true;
}

// Hides a row whose node the caller has already marked and selects the nearest visible one,
// looking down first and then up. With rows A, B, C, D and C hidden, removing B selects D, and
// removing D selects B. When no row is left, nothing is selected.
void TFrameCorrespFolder::HideAndSelectNeighbour(QTreeWidgetItem* Item) {
  const int Index = Tree->indexOfTopLevelItem(Item);
  DrawNode(Item);  // hidden now
  QTreeWidgetItem* Next = nullptr;
  for (int I = Index + 1; I < Tree->topLevelItemCount() && !Next; ++I)
    if (!Tree->topLevelItem(I)->isHidden()) Next = Tree->topLevelItem(I);
  for (int I = Index - 1; I >= 0 && !Next; --I)
    if (!Tree->topLevelItem(I)->isHidden()) Next = Tree->topLevelItem(I);
  Tree->clearSelection();
  if (Next) {
    Tree->setCurrentItem(Next);
    Next->setSelected(true);
  }
  UpdateButtons();
}

// Only marks the node; the stored address is deleted when the page is saved. With several rows
// selected, the first one is removed.
void TFrameCorrespFolder::RemoveClick() {
  const QList<QTreeWidgetItem*> Selected = Tree->selectedItems();
  QTreeWidgetItem* Item = Selected.isEmpty() ? Tree->currentItem() : Selected.first();
  TrAddressNode* Node = NodeOf(Item);
  if (!Node || Item->isHidden()) return;
  Node->IsDeleted = true;
  HideAndSelectNeighbour(Item);
}

void TFrameCorrespFolder::MoveClick() {
  const QList<QTreeWidgetItem*> Selected = Tree->selectedItems();
  QTreeWidgetItem* Item = Selected.isEmpty() ? Tree->currentItem() : Selected.first();
  TrAddressNode* Node = NodeOf(Item);
  if (!Node || Item->isHidden() || !FFolder) return;
  TrCltFolderTargetRequest Request;
  Request.Caption = "Move Address or Address Pattern";
  // Q accepts either string type, and toStdString then gives the UTF-8 text the request takes.
  Request.Description = "Move '" + Q(Node->Current()->GetDisplayAddress()).toStdString() + "' to";
  Request.FolderId = FFolder->FolderId;
  TCltFolder* Target = TCltFolder::AskFolderTarget(Request);
  // A cancelled choice and the folder itself both leave the row as it is.
  if (!Target || Target->FolderId == FFolder->FolderId) return;
  // Only noted here; the row disappears from the list at once, but the transaction runs on saving.
  Node->MoveToFolder = Target;
  HideAndSelectNeighbour(Item);
}

void TFrameCorrespFolder::LookupClick() {
  if (!FFolderDetail) return;
  TLumBusyCursor Busy;
  // Uses what stands in the fields, saved or not. Simplifying closes the gap of an empty part:
  // "Ann", "" and "Lee" give "Ann Lee". The company is searched only when all three names are
  // blank.
  QString Name = (EditFirstName->text() + " " + EditMiddleName->text() + " " + EditLastName->text()).simplified();
  if (Name.isEmpty()) Name = EditOrganizationName->text().trimmed();
  std::unique_ptr<TMdoMailUser> User =
      TMdoAddressBook::Instance().ResolveName(Name.toStdU16String(), uintptr_t(winId()), "Lookup Address Book");
  // A one-off entry is made up from the typed text and does not come from the address book, so it
  // counts as not found.
  if (!User || TMdoUtils::IsOneOffEntryId(User->FEntryId)) throw ELumMessage("Entry not found in address book");
  User->Display(uintptr_t(winId()));
}

// ---- Save ---------------------------------------------------------------------------------------

void TFrameCorrespFolder::SaveChanges() {
  // FFolderDetail is null when its read raised. Without it there are no old values to compare with
  // and no prefix and suffix to carry over.
  if (!FFolder || !FFolderDetail) return;
  const TeZuCountDisplay eDisplay = RadioUnread->isChecked()  ? zuDisplayUnreadCount
                                    : RadioTotal->isChecked() ? zuDisplayTotalCount
                                                              : zuDisplayBothCounts;
  // The count display goes through the folder object and not through Update, so it is compared
  // separately.
  if (eDisplay != FFolder->CountDisplay) FFolder->SetCountDisplay(eDisplay, teZuAllActions);

  TTxnNameFolderUpdate Update;
  Update.FolderCid = FFolder->GetFolderCid();
  // The toggle handlers keep one box on, so the last case means that only the original name is
  // checked.
  Update.SummaryNameDisplay = CheckFolderName->isChecked() && CheckOriginalName->isChecked() ? zuSummaryDisplayBothNames
                              : CheckFolderName->isChecked() ? zuSummaryDisplayFolderName
                                                             : zuSummaryDisplayOriginalName;
  // All four _Update flags are set whatever the user touched, so each field of the request must be
  // filled, including those that did not change.
  Update.SummaryNameDisplay_Update = true;
  Update.SummaryColor = CheckPriority->isChecked() ? 1 : 0;
  Update.SummaryColor_Update = true;
  Update.FirstName = Trimmed(EditFirstName);
  Update.MiddleName = Trimmed(EditMiddleName);
  Update.LastName = Trimmed(EditLastName);
  Update.OrganizationName = Trimmed(EditOrganizationName);
  // Not shown on the page, but stored: written back as they were.
  Update.NamePrefix = FFolderDetail->NamePrefix;
  Update.NameSuffix = FFolderDetail->NameSuffix;
  Update.Name_Update = true;
  Update.BusinessPhone = Trimmed(EditBusinessPhone);
  Update.HomePhone = Trimmed(EditHomePhone);
  Update.MobilePhone = Trimmed(EditMobilePhone);
  Update.Phone_Update = true;
  const TTxnDataFolderDetail& D = *FFolderDetail;
  // Without a difference no transaction runs. Prefix and suffix are not compared, as they were
  // just copied. The color counts only as on or off. The fields are trimmed, so a stored "Ann "
  // counts as changed against "Ann".
  const bool bChanged = Update.SummaryNameDisplay != FFolder->SummaryNameDisplay ||
                        (Update.SummaryColor != 0) != (FFolder->SummaryColor != 0) ||
                        Update.FirstName != D.FirstName || Update.MiddleName != D.MiddleName ||
                        Update.LastName != D.LastName || Update.OrganizationName != D.OrganizationName ||
                        Update.BusinessPhone != D.BusinessPhone || Update.HomePhone != D.HomePhone ||
                        Update.MobilePhone != D.MobilePhone;
  if (bChanged) Update.Process(MainSession, zuImmediateEvents);
  // Runs whether or not the fields changed, since address edits are not part of bChanged.
  SaveAddressChanges();
}

void TFrameCorrespFolder::SaveAddressChanges() {
  if (!FFolder) return;
  const TrZuCid ThisCid = FFolder->GetFolderCid();
  // Walks all rows and not VisibleItems, because the removed and moved ones are exactly those that
  // are hidden.
  for (int I = 0; I < Tree->topLevelItemCount(); ++I) {
    const TrAddressNode* Node = NodeOf(Tree->topLevelItem(I));
    if (!Node) continue;
    // 0 tells AddressSteps that the row is not moved.
    const int32_t iMoveTo = Node->MoveToFolder ? Node->MoveToFolder->FolderId : 0;
    // AddressSteps decides what a node needs and in which order; this loop only carries the steps
    // out. Delete and move use the stored Address, add uses NewAddress, so a step may come only
    // for a node that has the matching one.
    for (const TrAddressStep& Step : AddressSteps(*Node, FFolder->FolderId, iMoveTo)) {
      switch (Step.Kind) {
        case addressStepDelete: {
          TTxnAddressDelete Delete;
          Delete.AddressCid = Node->Address->AddressCid;
          Delete.Process(MainSession, zuImmediateEvents);
          break;
        }
        case addressStepAdd: {
          TTxnAddressAdd Add;
          // A new address that was also moved can be added straight to its target. On folder 7
          // with target 9, a step for 7 uses ThisCid and a step for 9 uses the target's cid.
          Add.FolderCid = Step.FolderId == FFolder->FolderId ? ThisCid : Node->MoveToFolder->GetFolderCid();
          Add.NameSpace = Node->NewAddress->NameSpace;
          Add.Address = Node->NewAddress->Address;
          Add.AddressRule = Node->NewAddress->AddressRule;
          Add.Process(MainSession, zuImmediateEvents);
          break;
        }
        case addressStepMove: {
          TTxnAddressMove Move;
          Move.AddressCid = Node->Address->AddressCid;
          // The address names its own source folder; when its FolderId is 0, the folder of this
          // page stands in.
          Move.SourceFolderCid = Node->Address->FolderCid.FolderId ? Node->Address->FolderCid : ThisCid;
          Move.DestinationFolderCid = Node->MoveToFolder->GetFolderCid();
          Move.Process(MainSession, zuImmediateEvents);
          break;
        }
      }
    }
  }
  // Called once after the steps of all rows, also when there were none.
  ProcessAddressQueue(MainSession);
}
