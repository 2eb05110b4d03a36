/*
 * Runs three modal dialogs around the address rules of mail folders: one edits a single address or
 * pattern, one warns that an entered address already matches other folders, and one picks from a
 * folder's address list. Each is filled by its Initialize, which has to run before the dialog is
 * shown, and the static helpers do both steps for their callers. The rule dialog writes no result
 * back itself: OK works out the text and rule and hands them to OnEdit, which decides whether the
 * dialog may close. The picker works directly on the list it is given and can change the stored
 * default address before OK is pressed.
 */
#include "ZuD/FormAddressRule.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumDialogService.h"
#include "Lum/LumException.h"
#include "Lum/LumUrl.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoAddress.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormPropFolder.h"
#include "ZuD/ZuDAddressRules.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }
QString Q(const std::u16string& S) { return QString::fromStdU16String(S); }

constexpr int C_AddressRuleHelpContext = 139;
constexpr int C_DesignMemoWidth = 360;

// The match is exact and case-sensitive; any other name space, including an empty one, is shown as
// plain address text.
bool IsExchange(const std::string& sNameSpace) { return sNameSpace == "EX" || sNameSpace == "X500"; }

}  // namespace

// ---- Address or Pattern --------------------------------------------------------------------------

TFormAddressRule::TFormAddressRule(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAddressRule");
  setWindowTitle(" Address or Pattern");
  setSizeGripEnabled(true);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel("Address or pattern:", this));
  auto* Row = new QHBoxLayout;
  EditAddress = new QLineEdit(this);
  EditAddress->setObjectName("EditAddress");
  EditAddress->setMinimumWidth(300);
  ButtonLookup = new QPushButton("&Look up User", this);
  ButtonLookup->setObjectName("ButtonLookup");
  Row->addWidget(EditAddress, 1);
  Row->addWidget(ButtonLookup);
  Layout->addLayout(Row);
  LabelHelp = new QLabel(
      "You can enter an email address, a name, or a pattern with wildcards. <A href=\"a\">Click here</A> for more "
      "info.",
      this);
  LabelHelp->setObjectName("LabelHelp");
  LabelHelp->setWordWrap(true);
  Layout->addWidget(LabelHelp);
  HeadingExchange = new QLabel("<U>Address</U>:", this);
  HeadingExchange->setObjectName("HeadingExchange");
  MemoExchange = new QPlainTextEdit(this);
  MemoExchange->setObjectName("MemoExchange");
  MemoExchange->setReadOnly(true);
  MemoExchange->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoExchange->setFixedHeight(80);
  Layout->addWidget(HeadingExchange);
  Layout->addWidget(MemoExchange);
  RadioDirect = new QRadioButton("&Direct  -  messages between you and another person", this);
  RadioDirect->setObjectName("RadioDirect");
  RadioSubscription = new QRadioButton("&Subscription  -  mailing lists, e-zines, and announcements", this);
  RadioSubscription->setObjectName("RadioSubscription");
  RadioDirect->setChecked(true);
  Layout->addWidget(RadioDirect);
  Layout->addWidget(RadioSubscription);
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Ok = Buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  Buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  Layout->addWidget(Buttons);
  // The button box's accepted signal is not connected, so OK closes the dialog only through the
  // accept or reject call inside OkClick. That is what lets OnEdit keep it open.
  connect(Ok, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { OkClick(); }); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(ButtonLookup, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { LookupUserClick(); }); });
  connect(LabelHelp, &QLabel::linkActivated, this, [] {
    // The help hook may be unset, in which case clicking the link does nothing.
    if (auto Show = TLumUrl::Services().ShowHelp) Show(C_AddressRuleHelpContext);
  });
  // Typing drops the looked-up entry; text the dialog puts there itself does not.
  connect(EditAddress, &QLineEdit::textChanged, this, [this](const QString& Text) {
    // setText emits textChanged at once, so this handler also runs inside ShowAddress. Without the
    // flag, showing a looked-up user would reset FMailUser while ShowAddress still holds
    // references into it, and would switch the dialog back to the plain form.
    if (FSettingText) return;
    FMailUser.reset();
    // ShowAddress normally finds the text unchanged and leaves the edit alone, but if it does call
    // setText the cursor jumps to the end, so the position is saved and put back.
    const int Cursor = EditAddress->cursorPosition();
    ShowAddress({}, {}, Text.toStdString());
    EditAddress->setCursorPosition(Cursor);
  });
  // Start in the plain form, with the Exchange heading and memo hidden until an Exchange address
  // is shown.
  ShowAddress({}, {}, {});
}

// Defined here because the header only forward-declares TMdoMailUser, and the unique_ptr needs the
// complete type to delete it.
TFormAddressRule::~TFormAddressRule() = default;

// Switches the dialog between its two forms. An Exchange address puts the underlined name in the
// edit and the path in the memo; with an empty name the edit takes the path itself, not
// underlined. Any other address goes into the edit as it is, and Name is ignored.
void TFormAddressRule::ShowAddress(const std::string& sNameSpace, const std::u16string& Name, const std::string& sAddress) {
  FSettingText = true;
  QFont F = EditAddress->font();
  if (IsExchange(sNameSpace)) {
    HeadingExchange->show();
    MemoExchange->show();
    F.setUnderline(!Name.empty());
    if (EditAddress->text() != (Name.empty() ? Q(sAddress) : Q(Name))) EditAddress->setText(Name.empty() ? Q(sAddress) : Q(Name));
    const QFontMetrics Metrics(MemoExchange->font());
    // Before the dialog is laid out the memo has no width of its own: take the designed one.
    const int Width = isVisible() ? MemoExchange->viewport()->width() : C_DesignMemoWidth;
    // Line wrap is off in the memo, so the path is broken into lines here, with widths measured in
    // pixels in the memo's own font.
    const std::vector<std::string> Lines = BreakExchangeAddress(
        sAddress, Width, [&](const std::string& S) { return Metrics.horizontalAdvance(Q(S)); });
    QStringList Text;
    for (const std::string& L : Lines) Text << Q(L);
    MemoExchange->setPlainText(Text.join("\n"));
    MemoExchange->verticalScrollBar()->setValue(0);
  } else {
    HeadingExchange->hide();
    MemoExchange->hide();
    F.setUnderline(false);
    if (EditAddress->text() != Q(sAddress)) EditAddress->setText(Q(sAddress));
  }
  EditAddress->setFont(F);
  FSettingText = false;
  // Showing or hiding the heading and memo changes the height the layout needs, so the dialog is
  // resized to fit.
  adjustSize();
}

// Keeps a borrowed pointer that must stay valid until OkClick has run. With null, nothing is
// filled in and OkClick returns without closing the dialog. A rule other than direct or
// subscription raises an exception.
void TFormAddressRule::Initialize(TTxnDataAddress* Address) {
  FAddress = Address;
  if (!Address) return;
  setWindowTitle(QString(Address->GetDisplayAddress().empty() ? "Add" : "Change") + " Address or Pattern");
  ShowAddress(Address->NameSpace, Address->Name, Address->Address);
  // Taken after ShowAddress, so for an Exchange address this is normally the display name, not the
  // path. OkClick compares against it to tell whether the user edited the text.
  FEditAddressOrigValue = EditAddress->text();
  if (Address->AddressRule == zuAddressRuleDirect) RadioDirect->setChecked(true);
  else if (Address->AddressRule == zuAddressRuleSubscription) RadioSubscription->setChecked(true);
  else throw ELumException("Assertion failure (FormAddressRule: the rule of a subject address)");
}

// Resolves the typed name through the address book and shows the entry found. The previous entry
// is dropped first, so a failed lookup leaves none behind, while the typed text stays for another
// try.
void TFormAddressRule::LookupUserClick() {
  const QString Text = EditAddress->text().trimmed();
  if (Text.contains('@')) throw ELumMessage("Cannot lookup Internet email addresses");
  FMailUser.reset();
  try {
    std::unique_ptr<TMdoMailUser> User;
    {
      // The inner block ends the busy cursor before the not-found message is raised.
      TLumBusyCursor Busy;
      User = TMdoAddressBook::Instance().ResolveName(Text.toStdU16String(), uintptr_t(winId()), "Lookup User");
    }
    if (!User || !User->FPrimaryAddress) throw ELumMessage("User not found in address book");
    // The entry is stored before it is shown because ShowAddress receives references into it.
    FMailUser = std::move(User);
    ShowAddress(FMailUser->FPrimaryAddress->FNameSpace, FMailUser->FName, FMailUser->FPrimaryAddress->FAddress);
  } catch (...) {
    FMailUser.reset();
    throw;
  }
}

// Picks the address text in order of preference: the looked-up entry, then edited text, then the
// original address. For example, a path "/o=x/cn=desk" shown as "Help Desk" and left untouched
// yields the path, not "Help Desk".
void TFormAddressRule::OkClick() {
  if (!FAddress) return;
  std::string sText;
  // The edit may show only the entry's name, so the address has to come from the entry itself.
  if (FMailUser && FMailUser->FPrimaryAddress) sText = FMailUser->FPrimaryAddress->FAddress;
  else if (EditAddress->text().trimmed() != FEditAddressOrigValue)
    sText = EditAddress->text().trimmed().toStdString();
  else sText = FAddress->Address;  // an Exchange address shown by its name stays as it was
  const TeZuAddressRule eRule = RadioDirect->isChecked() ? zuAddressRuleDirect : zuAddressRuleSubscription;
  const bool bTextChanged = QString::localeAwareCompare(Q(sText).toLower(), Q(FAddress->Address).toLower()) != 0;
  if (!bTextChanged && eRule == FAddress->AddressRule) {
    reject();
    return;
  }
  // Starts true, so without an OnEdit handler OK simply accepts. The handler gets a bare pointer
  // to the looked-up entry, which the dialog still owns.
  bool bIsValid = true;
  if (OnEdit) OnEdit(sText, eRule, FMailUser.get(), bIsValid);
  if (bIsValid) accept();
}

// ---- Duplicate Address or Pattern ----------------------------------------------------------------

TFormAddressDuplicates::TFormAddressDuplicates(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAddressDuplicates");
  setWindowTitle("Duplicate Address or Pattern");
  auto* Layout = new QVBoxLayout(this);
  auto* Upper = new QHBoxLayout;
  auto* Icon = new QLabel(this);
  Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  Icon->setAlignment(Qt::AlignTop);
  LabelUpper = new QLabel(this);
  LabelUpper->setObjectName("LabelUpper");
  LabelUpper->setWordWrap(true);
  Upper->addWidget(Icon);
  Upper->addWidget(LabelUpper, 1);
  Layout->addLayout(Upper);
  FolderList = new TFrameFolderList(this);
  FolderList->setObjectName("FolderList");
  FolderList->setMinimumHeight(110);
  Layout->addWidget(FolderList);
  auto* Lower = new QLabel(
      "Normally you want to organize a message into a single Correspondent or Bulk Mail folder. However, organizing "
      "into multiple folders is useful when you want (for example) a separate folder for each person of a company "
      "plus one single folder containing messages from all people of the company.<BR><BR>Do you want to proceed "
      "with the duplicate?",
      this);
  Lower->setObjectName("LabelLower");
  Lower->setWordWrap(true);
  Layout->addWidget(Lower);
  auto* Buttons = new QHBoxLayout;
  ButtonProperties = new QPushButton("&Properties", this);
  ButtonProperties->setObjectName("ButtonProperties");
  ButtonYes = new QPushButton("Yes", this);
  ButtonYes->setObjectName("ButtonYes");
  ButtonYes->setDefault(true);
  ButtonNo = new QPushButton("No", this);
  ButtonNo->setObjectName("ButtonNo");
  Buttons->addWidget(ButtonProperties);
  Buttons->addStretch();
  Buttons->addWidget(ButtonYes);
  Buttons->addWidget(ButtonNo);
  Layout->addLayout(Buttons);
  setMinimumWidth(440);
  connect(ButtonYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonNo, &QPushButton::clicked, this, &QDialog::reject);
  const auto Properties = [this] {
    ShowListedFolderProperties(FolderList->GetFocusedFolder());
  };
  connect(ButtonProperties, &QPushButton::clicked, this, Properties);
  FolderList->OnFolderDblClick = [Properties](TFrameFolderList*) { Properties(); };
}

// Queries the stored addresses, leaving out the given folder, and fills the dialog only when
// something matches. On false the label and list are untouched and the dialog is not meant to be
// shown.
bool TFormAddressDuplicates::Initialize(const std::string& sAddress, int32_t iExcludeFolderId) {
  TTxnAddressFindDuplicates Find;
  Find.Address = sAddress;
  Find.ExcludeFolderId = iExcludeFolderId;
  Find.AddressSort = txnAddressSortByFolderName;
  Find.Process(MainSession, zuImmediateEvents);
  FDuplicates = std::move(Find.DataList);
  if (FDuplicates.empty()) return false;
  // The label renders HTML, so the address is escaped; otherwise a "<" or "&" in a pattern would
  // be read as markup.
  LabelUpper->setText(
      QString("The address or pattern <B>%1 </B>already matches addresses in the following folders:")
          .arg(Q(sAddress).toHtmlEscaped()));
  // A match whose folder is not found in the folder table is skipped, so the list can show fewer
  // entries than FDuplicates holds; the result is still true.
  for (const auto& A : FDuplicates)
    if (TCltFolder* F = TCltFolders::Instance().HashFindFolder(A->FolderCid.FolderId, 0)) FolderList->AddFolder(F);
  FolderList->FocusFirstFolder();
  return true;
}

int TFormAddressDuplicates::CreateAndShowModalIfDuplicates(const std::string& sAddress, int32_t iExcludeFolderId) {
  TFormAddressDuplicates Form(QApplication::activeWindow());
  {
    // The busy cursor covers only the query and is gone before exec waits for the user.
    TLumBusyCursor Busy;
    if (!Form.Initialize(sAddress, iExcludeFolderId)) return QDialog::Accepted;
  }
  return Form.exec();
}

// ---- Select Address ------------------------------------------------------------------------------

TFormSelectFolderAddress::TFormSelectFolderAddress(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormSelectFolderAddress");
  setWindowTitle("Select Address");
  setSizeGripEnabled(true);
  auto* Layout = new QVBoxLayout(this);
  ListAddresses = new QListWidget(this);
  ListAddresses->setObjectName("ListAddresses");
  ListAddresses->setTextElideMode(Qt::ElideMiddle);
  Layout->addWidget(ListAddresses);
  auto* Buttons = new QHBoxLayout;
  ButtonSetDefault = new QPushButton("Set as &Default", this);
  ButtonSetDefault->setObjectName("ButtonSetDefault");
  auto* Ok = new QPushButton("OK", this);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  auto* Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("ButtonCancel");
  Buttons->addWidget(ButtonSetDefault);
  Buttons->addStretch();
  Buttons->addWidget(Ok);
  Buttons->addWidget(Cancel);
  Layout->addLayout(Buttons);
  resize(360, 240);
  ZuKeepFormPlacement(this);
  connect(ButtonSetDefault, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { SetDefaultClick(); }); });
  connect(Ok, &QPushButton::clicked, this, [this] { PropFolderGuard([this] { OkClick(); }); });
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListAddresses, &QListWidget::itemDoubleClicked, this, [this] { PropFolderGuard([this] { OkClick(); }); });
}

// Rebuilds the list from AddressList, which must not be null and must outlive the dialog's use of
// it. SetDefaultClick calls this again after re-reading, so it resets the default flag and the
// selection each time.
void TFormSelectFolderAddress::Initialize(TTxnDataAddressList* AddressList, bool bMultiSelect) {
  FAddressList = AddressList;
  FMultiSelect = bMultiSelect;
  FHasDefault = false;
  ListAddresses->clear();
  ListAddresses->setSelectionMode(bMultiSelect ? QAbstractItemView::ExtendedSelection
                                               : QAbstractItemView::SingleSelection);
  int Current = 0;
  for (size_t I = 0; I < AddressList->size(); ++I) {
    const TTxnDataAddress& A = *(*AddressList)[I];
    auto* Item = new QListWidgetItem(Q(A.Address), ListAddresses);
    QFont F = Item->font();
    F.setBold(A.IsDefaultAddress);
    Item->setFont(F);
    // The first default becomes the current row, or row 0 if there is none. With defaults at 2 and
    // 4, both are bold and row 2 is selected.
    if (A.IsDefaultAddress && !FHasDefault) {
      FHasDefault = true;
      Current = int(I);
    }
    // The last item's folder is kept for the re-read in SetDefaultClick, so the addresses are
    // expected to belong to one folder.
    FFolderCid = A.FolderCid;
  }
  if (ListAddresses->count() > 0) {
    ListAddresses->setCurrentRow(Current);
    ListAddresses->item(Current)->setSelected(true);
  }
}

// Stores the current row as the default, then re-reads the folder so that the list carries the new
// flags. The caller's items are replaced, so pointers to the old ones must not be used afterwards.
void TFormSelectFolderAddress::SetDefaultClick() {
  const int Row = ListAddresses->currentRow();
  if (!FAddressList || Row < 0 || size_t(Row) >= FAddressList->size()) return;
  TLumBusyCursor Busy;
  TTxnAddressSetDefault Set;
  Set.AddressCid = (*FAddressList)[size_t(Row)]->AddressCid;
  Set.Process(MainSession, zuImmediateEvents);
  TTxnAddressRead Read;
  Read.FolderCid = FFolderCid;
  Read.Process(MainSession, zuImmediateEvents);
  *FAddressList = std::move(Read.DataList);
  Initialize(FAddressList, FMultiSelect);
}

void TFormSelectFolderAddress::OkClick() {
  if (!FAddressList || ListAddresses->currentRow() < 0) return;
  const int Row = ListAddresses->currentRow();
  // The selection is collected before SetDefaultClick can run, because that clears and refills the
  // widget.
  std::vector<int> Selected;
  for (int I = 0; I < ListAddresses->count(); ++I)
    if (ListAddresses->item(I)->isSelected()) Selected.push_back(I);
  // If no address is marked as default, OK also makes the current row the default, so even a plain
  // choice can write to the store.
  if (!FHasDefault) {
    SetDefaultClick();  // re-reads the list in its order: keep the choice
    // Setting the current row resets the selection to it, so the other rows are selected again
    // afterwards.
    ListAddresses->setCurrentRow(Row);
    for (int I : Selected) ListAddresses->item(I)->setSelected(true);
  }
  FSelectedAddresses.clear();
  for (int I : Selected) {
    if (size_t(I) >= FAddressList->size()) continue;
    if (!FSelectedAddresses.empty()) FSelectedAddresses += "; ";
    FSelectedAddresses += (*FAddressList)[size_t(I)]->Address;
  }
  // The single result follows the current row, which in a multiple selection is just one of the
  // rows involved.
  if (size_t(Row) < FAddressList->size()) FSelectedAddress = (*FAddressList)[size_t(Row)]->Address;
  accept();
}

// Works on a deep copy because the dialog may replace the items, while the caller's list is const.
// A default set in the dialog is stored even if it is then cancelled, but the caller's list does
// not show it.
int TFormSelectFolderAddress::SelectOne(const TTxnDataAddressList& Addresses) {
  TTxnDataAddressList Copy;
  for (const auto& A : Addresses) {
    auto C = std::make_unique<TTxnDataAddress>();
    C->Assign(*A);
    Copy.push_back(std::move(C));
  }
  TFormSelectFolderAddress Form(QApplication::activeWindow());
  Form.Initialize(&Copy, false);
  if (Form.exec() != QDialog::Accepted) return -1;
  // The copy may have been re-read in another order, so the choice is found again by its text; the
  // first equal address wins, and -1 is returned if none is equal.
  for (size_t I = 0; I < Addresses.size(); ++I)
    if (Addresses[I]->Address == Form.FSelectedAddress) return int(I);
  return -1;
}
