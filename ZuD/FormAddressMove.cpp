/*
 * Lets the user move a message's address to another folder, in three dialogs.
 * TFormReorganizeMessage lists the name folders that hold the message and opens TFormAddressMove,
 * which reads the message's addresses into FState, lets the user pick address, behaviour and
 * destination, and writes the rule through transactions on MainSession. TFormAddressMoveAdvanced
 * changes one option of that move or leads to the user's own addresses. Each dialog is filled
 * before exec, and an accepted inner dialog may close the one that opened it. The caller's summary
 * is kept by pointer, so it must outlive the dialogs.
 */
#include "ZuD/FormAddressMove.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/LumUrl.h"
#include "Lum/LumUtils.h"
#include "Lum/Ui/LumElidedLabel.h"
#include "Lum/Ui/LumUi.h"
#include "Mdo/MdoAddress.h"
#include "Platform/Mapi/PlatMapiValue.h"
#include "ZuC/CltContent.h"
#include "ZuC/CltDialogRegistry.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "Zu/ZuUtils.h"
#include "ZuD/FormFolderLists.h"
#include "ZuD/FormMsgProp.h"
#include "ZuD/FormPropFolder.h"
#include "ZuS/Srv/SrvCatalogConfig.h"
#include "ZuS/Srv/TxnData.h"
#include "ZuS/Txn/TxnAddress.h"
#include "ZuS/Txn/TxnFolder.h"
#include "ZuS/Txn/TxnMessage.h"

namespace {

// Empty means that Initialize falls back to DefaultIsMine; setting an empty function brings that
// default back.
TFormAddressMove::TfIsMine GIsMine;

// An address counts as the user's own only if it is found among the identity addresses and its
// state is enabled; a known address in another state does not. The lock is held until the state
// has been read, not just for the search.
bool DefaultIsMine(const TrZuDMoveRow& Row) {
  TSrvCatalogConfigLock Lock;
  TSrvAddressConfig* A = TSrvCatalogConfig::FindIdentityAddress(Row.Address, Row.NameSpace, "");
  return A && A->FAddressState == srvAddressEnabled;
}

// Does nothing when no help service is installed.
void ShowHelp(int Context) {
  if (TLumUrl::Services().ShowHelp) TLumUrl::Services().ShowHelp(Context);
}

QPushButton* Button(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new QPushButton(Caption, Parent);
  B->setObjectName(Name);
  return B;
}

// Prefers the name that the docking manager gives the matching view, so the title agrees with that
// tab. Without a manager, or when it returns no name or an empty one, the fixed English word is
// used. Every class other than zuMailClassCorresp is treated as bulk.
std::string TitleWord(TeZuMailClass Class) {
  const TeCltContentId View = Class == zuMailClassCorresp ? cltViewCorresp : cltViewBulk;
  std::u16string Name;
  if (ICltDockingManager* M = TCltContent::DockingManager())
    if (M->GetDockingTabName(View, Name) && !Name.empty()) return TPlatMapiValue::ToUtf8(Name);
  return Class == zuMailClassCorresp ? "Correspondents" : "Bulk Mail";
}

}  // namespace

void TFormAddressMove::SetIsMineQuery(TfIsMine Query) { GIsMine = std::move(Query); }

TFormAddressMove::TFormAddressMove(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAddressMove");
  auto* Outer = new QVBoxLayout(this);
  Outer->addWidget(new QLabel("Select the address to move:", this));
  TreeAddresses = new QTreeWidget(this);
  TreeAddresses->setObjectName("TreeAddresses");
  TreeAddresses->setHeaderLabels({"", "Type", "Address"});
  TreeAddresses->setRootIsDecorated(false);
  TreeAddresses->setColumnWidth(0, 22);
  Outer->addWidget(TreeAddresses, 1);
  Outer->addWidget(new QLabel(QString::fromUtf8("A tick (\u2713) at left marks the address as yours."), this));

  auto* Behaviour = new QGroupBox("Behavior", this);
  auto* BehaviourLayout = new QVBoxLayout(Behaviour);
  RadioDirect = new QRadioButton("&Direct  -  messages between you and another person", Behaviour);
  RadioDirect->setObjectName("RadioDirect");
  RadioSubscription = new QRadioButton("&Subscription  -  mailing lists, e-zines, && announcements", Behaviour);
  RadioSubscription->setObjectName("RadioSubscription");
  BehaviourLayout->addWidget(RadioDirect);
  BehaviourLayout->addWidget(RadioSubscription);
  Outer->addWidget(Behaviour);

  auto* Dest = new QHBoxLayout;
  Dest->addWidget(new QLabel("Destination folder:", this));
  // The chosen folder's name, cut to the dialog's width.
  LabelDestination = new TLumElidedLabel(this);
  LabelDestination->setText("(none selected)");
  LabelDestination->setObjectName("LabelDestination");
  Dest->addWidget(LabelDestination, 1);
  ButtonSelect = Button(this, "ButtonSelect", "S&elect...");
  ButtonCreateNew = Button(this, "ButtonCreateNew", "&Create New...");
  Dest->addWidget(ButtonSelect);
  Dest->addWidget(ButtonCreateNew);
  Outer->addLayout(Dest);

  auto* Buttons = new QHBoxLayout;
  ButtonHelp = Button(this, "ButtonHelp", "&Help");
  ButtonAdvanced = Button(this, "ButtonAdvanced", "&Advanced...");
  ButtonNow = Button(this, "ButtonNow", "Reorganize &Now");
  ButtonNow->setDefault(true);
  ButtonLater = Button(this, "ButtonLater", "Queue for &Later");
  ButtonCancel = Button(this, "ButtonCancel", "Cancel");
  Buttons->addWidget(ButtonHelp);
  Buttons->addWidget(ButtonAdvanced);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonNow);
  Buttons->addWidget(ButtonLater);
  Buttons->addWidget(ButtonCancel);
  Outer->addLayout(Buttons);
  resize(560, 420);

  // The usable state of the buttons depends on the current row, so each change of row has to pass
  // through AdjustControls.
  connect(TreeAddresses, &QTreeWidget::currentItemChanged, this, [this] { AdjustControls(); });
  // Listens to clicked, not toggled: AdjustControls calls setChecked on these same buttons, which
  // emits toggled but not clicked, so it is not called again from within itself. After a change of
  // behaviour the focused row may no longer be usable, hence the new choice of row.
  for (QRadioButton* R : {RadioDirect, RadioSubscription})
    connect(R, &QRadioButton::clicked, this, [this] {
      AdjustControls();
      FocusFirstUsable();
    });
  connect(ButtonSelect, &QPushButton::clicked, this, [this] { SelectDestination(); });
  connect(ButtonCreateNew, &QPushButton::clicked, this, [this] { CreateNewDestination(); });
  connect(ButtonAdvanced, &QPushButton::clicked, this, [this] { Advanced(); });
  // Both buttons write the same rule; the flag only decides whether the address queue is processed
  // before the dialog closes.
  connect(ButtonNow, &QPushButton::clicked, this, [this] { Move(true); });
  connect(ButtonLater, &QPushButton::clicked, this, [this] { Move(false); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, [] { ShowHelp(150); });
}

TFormAddressMove::~TFormAddressMove() = default;

int TFormAddressMove::CreateAndShowModal(TTxnDataSummary* Summary, TCltFolder* Target, TeZuMailClass MailClass) {
  // Declared outside the block so that the dialog outlives the busy cursor, which must be gone
  // before exec waits for the user. An exception from Initialize leaves before anything is shown.
  std::unique_ptr<TFormAddressMove> Form;
  {
    TLumBusyCursor Wait;
    Form = std::make_unique<TFormAddressMove>(QApplication::activeWindow());
    Form->Initialize(Summary, Target, MailClass);
  }
  return Form->exec();
}

// Runs once before the dialog is shown, in a fixed order: read the addresses, classify them, build
// the tree, settle the mail class, then set the target and adjust the controls. The tree gets one
// item per entry of FState.Rows in the same order, and the other methods rely on this by using an
// item's index as the row's index.
void TFormAddressMove::Initialize(TTxnDataSummary* Summary, TCltFolder* Target, TeZuMailClass MailClass) {
  FSummary = Summary;
  TTxnMessageReadAddresses Txn;
  Txn.MessageCid = Summary->ShortcutCid;
  Txn.Process(MainSession, zuImmediateEvents);
  FState.Rows.clear();
  TMdoAddresses& All = *Txn.Addresses;
  for (uint32_t I = 0; I < All.Count(mdoAllAddresses); ++I) {
    TMdoAddress* A = All.GetAddress(static_cast<int>(I));
    // A missing address is left out of the rows altogether, so the tree, which is built from the
    // rows, has no gap either.
    if (!A) continue;
    TrZuDMoveRow Row;
    Row.Role = A->FAddressRole;
    Row.NameSpace = A->FNameSpace;
    Row.Address = A->FAddress;
    Row.Name = A->FName;
    FState.Rows.push_back(std::move(Row));
  }
  // Must come before the tree is built, because the loop below reads IsMine from the rows for the
  // tick.
  ZuDClassifyAddresses(FState, Summary->Direction, GIsMine ? GIsMine : TfIsMine(&DefaultIsMine));
  TreeAddresses->clear();
  int TypeWidth = 0;
  for (const TrZuDMoveRow& R : FState.Rows) {
    auto* Item = new QTreeWidgetItem(TreeAddresses);
    Item->setText(0, R.IsMine ? QString::fromUtf8("\u2713") : QString());
    Item->setText(1, QString(ZuDAddressRoleLabel(R.Role)) + ":");
    // Exchange addresses mean nothing to a reader: their name stands in.
    const bool Exchange = R.NameSpace == "EX" || R.NameSpace == "X500";
    // An Exchange address without a name still shows the raw address, so the cell does not depend
    // on a name being there. Move sends the address from FState.Rows, not this text.
    Item->setText(2, Exchange ? (R.Name.empty() ? QString::fromStdString(R.Address) : QString::fromStdU16String(R.Name))
                              : QString::fromStdString(R.Address));
    if (Exchange) {
      QFont F = Item->font(2);
      F.setUnderline(true);
      Item->setFont(2, F);
    }
    // Measures the label with three extra spaces and keeps the widest; 8 more pixels are added
    // after the loop, so a widest text of 70 gives a column of 78.
    TypeWidth = std::max(TypeWidth, TreeAddresses->fontMetrics().horizontalAdvance(Item->text(1) + "   "));
  }
  TreeAddresses->setColumnWidth(1, TypeWidth + 8);
  // The target's own class overrides the one passed in. OpenAddressMove relies on this when it
  // passes zuMailClassUnknown with a folder: if that folder's type belongs to zuMailClassBulk, the
  // bulk folders are used below. A target of unknown class leaves the parameter as it was.
  if (Target) {
    const TeZuMailClass Class = ZuDMailClassOfFolder(Target->FolderType);
    if (Class != zuMailClassUnknown) MailClass = Class;
  }
  FMailClass = MailClass;
  // FRootFolderId is handed to the folder picker and FSystemFolderId is the parent of a newly
  // created folder, so both must be set for the same class.
  if (MailClass == zuMailClassCorresp) {
    FRootFolderId = zuCorrespRootFolder;
    FSystemFolderId = zuCorrespCurrentSystemFolder;
  } else if (MailClass == zuMailClassBulk) {
    FRootFolderId = zuBulkRootFolder;
    FSystemFolderId = zuBulkCurrentSystemFolder;
  } else {
    // Reached when the class is still unknown, for example with zuMailClassUnknown and no target.
    // Without this the folder ids would not be set for the later dialogs.
    throw ELumError("Invalid mail class.");
  }
  setWindowTitle(QString::fromStdString(Format("Move Address to %s", {TitleWord(MailClass)})));
  SetTarget(Target);
  FBehaviour = ZuDAdjustBehaviour(FState, false, false);
  AdjustControls();
  FocusFirstUsable();
}

// Null is allowed and shows that nothing is selected. The controls are adjusted at once because
// the Now and Later buttons depend on the target's type.
void TFormAddressMove::SetTarget(TCltFolder* Folder) {
  FTarget = Folder;
  LabelDestination->setText(Folder ? QString::fromStdString(Format("(%s)", {TPlatMapiValue::ToUtf8(Folder->FolderName)}))
                                   : QString("(none selected)"));
  AdjustControls();
}

// Gives -1 when there is no current item; callers must test for that before they use the result as
// an index into FState.Rows.
int TFormAddressMove::FocusedRow() const { return TreeAddresses->indexOfTopLevelItem(TreeAddresses->currentItem()); }

// A negative row means that no address fits the present behaviour, and the selection is cleared.
// AdjustControls is called explicitly because setCurrentItem emits no signal when the current item
// stays the same.
void TFormAddressMove::FocusFirstUsable() {
  const int Row = ZuDFirstUsableRow(FState, FBehaviour);
  TreeAddresses->setCurrentItem(Row >= 0 ? TreeAddresses->topLevelItem(Row) : nullptr);
  AdjustControls();
}

// Brings every control in line with the state and can be called at any time. The radio buttons are
// both input and output: their checks go into ZuDAdjustBehaviour, and its answer decides which of
// them are enabled and checked.
void TFormAddressMove::AdjustControls() {
  FBehaviour = ZuDAdjustBehaviour(FState, RadioDirect->isChecked(), RadioSubscription->isChecked());
  RadioDirect->setEnabled(FBehaviour.DirectEnabled);
  RadioSubscription->setEnabled(FBehaviour.SubscriptionEnabled);
  // Both unchecked needs the exclusive group switched off for a moment.
  RadioDirect->setAutoExclusive(false);
  RadioSubscription->setAutoExclusive(false);
  RadioDirect->setChecked(FBehaviour.DirectChecked);
  RadioSubscription->setChecked(FBehaviour.SubscriptionChecked);
  RadioDirect->setAutoExclusive(true);
  RadioSubscription->setAutoExclusive(true);
  for (int I = 0; I < TreeAddresses->topLevelItemCount(); ++I) {
    // Unusable rows are only drawn in the disabled colour and can still be selected; the test of
    // the focused row below is what keeps the move buttons off for them.
    const bool Usable = ZuDRowUsable(FState.Rows[static_cast<size_t>(I)], FBehaviour);
    for (int C = 0; C < 3; ++C)
      TreeAddresses->topLevelItem(I)->setForeground(C, Usable ? palette().text() : palette().brush(QPalette::Disabled, QPalette::Text));
  }
  const int Row = FocusedRow();
  // All conditions must hold: a target, of a name folder type, a focused row, and a row usable
  // with the current behaviour. The order matters, since the short circuit keeps a null target and
  // the row -1 from being used.
  const bool Enabled = FTarget && teZuNameFolders.Contains(FTarget->FolderType) && Row >= 0 &&
                       ZuDRowUsable(FState.Rows[static_cast<size_t>(Row)], FBehaviour);
  ButtonNow->setEnabled(Enabled);
  ButtonLater->setEnabled(Enabled);
}

void TFormAddressMove::SelectDestination() {
  TrCltFolderTargetRequest Request;
  Request.Caption = "Select Destination Folder";
  Request.Description = "Select destination folder:";
  Request.FolderId = FRootFolderId;
  Request.NewChildOptions = TteCltNewChildOptions{cltNewChildNoGroupFolder};
  TCltFolder* Chosen = nullptr;
  try {
    Chosen = TFormFolderTarget::CreateAndShowModal(Request);
  } catch (const EAbort&) {
    // An EAbort from the picker leaves the previous destination in place; other exceptions go on
    // to the caller.
    return;
  }
  // Only a name folder can hold an address rule.
  if (!Chosen || !teZuNameFolders.Contains(Chosen->FolderType)) return;
  SetTarget(Chosen);
  // SetTarget has just recalculated the button, so the focus moves there only if the address
  // chosen is usable as well.
  if (ButtonNow->isEnabled()) ButtonNow->setFocus();
}

// Creates the folder below the system folder of the current mail class. When that folder is not
// found, the returned id is 0, or the new folder is missing or no name folder, the method returns
// and the earlier destination stays.
void TFormAddressMove::CreateNewDestination() {
  TCltFolder* System = TCltFolders::Instance().HashFindFolder(FSystemFolderId, 0);
  if (!System) return;
  const int32_t Id = System->NewChild(u"", TteCltNewChildOptions{cltNewChildNoGroupFolder},
                                      TteZuAction{zuEdit, zuGetInfo, zuConfirm, zuExecute});
  if (Id == 0) return;
  TCltFolder* Created = TCltFolders::Instance().HashFindFolder(Id, 0);
  if (!Created || !teZuNameFolders.Contains(Created->FolderType)) return;
  SetTarget(Created);
  if (ButtonNow->isEnabled()) ButtonNow->setFocus();
}

// FProcessAllFolders is passed by reference and keeps its value for the next Move. If the user's
// addresses may have changed, the ticks and usable rows worked out in Initialize may be stale, so
// this dialog closes as accepted without moving anything.
void TFormAddressMove::Advanced() {
  bool Changed = false;
  TFormAddressMoveAdvanced::CreateAndShowModal(FProcessAllFolders, Changed);
  if (Changed) accept();
}

// Writes the rule first, then marks the destination as recently used, then processes the queue if
// asked. An exception in any of these steps skips accept, so the dialog stays open with the
// choices intact.
void TFormAddressMove::Move(bool ProcessNow) {
  const int Row = FocusedRow();
  // Only the target and the row are tested here; the usable state is left to AdjustControls, which
  // disables both buttons that lead here.
  if (!FTarget || Row < 0) return;
  TLumBusyCursor Wait;
  const TrZuDMoveRow& R = FState.Rows[static_cast<size_t>(Row)];
  TTxnAddressAddOrMove Txn;
  Txn.DestinationFolderCid = FTarget->GetFolderCid();
  Txn.NameSpace = R.NameSpace;
  Txn.Address = R.Address;
  // Direct is the fallback: any state other than a checked Subscription button gives the direct
  // rule.
  Txn.AddressRule = RadioSubscription->isChecked() ? zuAddressRuleSubscription : zuAddressRuleDirect;
  Txn.MessageCid = FSummary->ShortcutCid;
  Txn.ProcessAllFolders = FProcessAllFolders;
  Txn.Process(MainSession, zuImmediateEvents);
  TTxnFolderUpdate Mru;
  Mru.FolderCid = FTarget->GetFolderCid();
  Mru.MruDateTime = UTCNow();
  // The update flag marks the date as the field to write; the name and other properties of the
  // folder are not set here.
  Mru.MruDateTime_Update = true;
  Mru.Process(MainSession, zuImmediateEvents);
  // With Queue for Later this step is skipped and the dialog just closes after the rule has been
  // written.
  if (ProcessNow) ProcessAddressQueue(MainSession);
  accept();
}

// ---- advanced -----------------------------------------------------------------------------

TFormAddressMoveAdvanced::TFormAddressMoveAdvanced(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormAddressMoveAdvanced");
  setWindowTitle("Move Address - Advanced");
  auto* Outer = new QVBoxLayout(this);
  auto* Text1 = new QLabel(
      "We optimize reorganizing messages to perform quickly. Very occasionally, our optimization might prevent "
      "your message from being organized. If that occurs, disable optimization (note that this should seldom be "
      "required).",
      this);
  Text1->setWordWrap(true);
  Outer->addWidget(Text1);
  CheckOptimize = new QCheckBox("&Optimize processing", this);
  CheckOptimize->setObjectName("CheckOptimize");
  Outer->addWidget(CheckOptimize);
  auto* Text2 = new QLabel(QString::fromStdString(FormatProductName(
                               "%0:s needs to know all your addresses (even those no longer active). If reorganizing "
                               "messages is not working for you, click below to ensure all your addresses are listed.")),
                           this);
  Text2->setWordWrap(true);
  Outer->addWidget(Text2);
  ButtonYourAddresses = Button(this, "ButtonYourAddresses", "&Your Addresses...");
  auto* Row = new QHBoxLayout;
  Row->addWidget(ButtonYourAddresses);
  Row->addStretch(1);
  Outer->addLayout(Row);
  auto* Buttons = new QHBoxLayout;
  auto* Help = Button(this, "ButtonHelp", "&Help");
  ButtonOK = Button(this, "ButtonOK", "OK");
  ButtonOK->setDefault(true);
  ButtonCancel = Button(this, "ButtonCancel", "Cancel");
  Buttons->addWidget(Help);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonOK);
  Buttons->addWidget(ButtonCancel);
  Outer->addLayout(Buttons);
  resize(440, 260);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Help, &QPushButton::clicked, this, [] { ShowHelp(151); });
  // Accepting here does not mean that the optimisation setting is taken over: CreateAndShowModal
  // checks the flag and leaves that setting alone.
  connect(ButtonYourAddresses, &QPushButton::clicked, this, [this] {
    // The registry reports no answer: a dialog that ran may have changed the addresses, so
    // the caller reads them again.
    if (TCltDialogRegistry::Show("YourAddresses")) {
      FYourAddressesChanged = true;
      accept();
    }
  });
}

// The check box has the opposite sense of ProcessAllFolders: true opens it unticked, and ticking
// it and pressing OK returns false. Cancel, or a visit to the user's addresses, leaves the
// caller's value as it was. YourAddressesChanged is written in every case.
int TFormAddressMoveAdvanced::CreateAndShowModal(bool& ProcessAllFolders, bool& YourAddressesChanged) {
  TFormAddressMoveAdvanced Form(QApplication::activeWindow());
  Form.CheckOptimize->setChecked(!ProcessAllFolders);
  const int Result = Form.exec();
  YourAddressesChanged = Form.FYourAddressesChanged;
  if (Result == QDialog::Accepted && !Form.FYourAddressesChanged) ProcessAllFolders = !Form.CheckOptimize->isChecked();
  return Result;
}

// ---- reorganise ---------------------------------------------------------------------------

TFormReorganizeMessage::TFormReorganizeMessage(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormReorganizeMessage");
  setWindowTitle("Reorganize Message");
  auto* Outer = new QVBoxLayout(this);
  auto* Intro = new QLabel("Messages are organized into Correspondent and Bulk Mail folders by their addressing.", this);
  Intro->setWordWrap(true);
  Outer->addWidget(Intro);
  auto* SubjectRow = new QHBoxLayout;
  SubjectRow->addWidget(new QLabel("Subject:", this));
  LabelSubject = new QLabel(this);
  LabelSubject->setObjectName("LabelSubject");
  LabelSubject->setTextFormat(Qt::PlainText);
  SubjectRow->addWidget(LabelSubject, 1);
  ButtonProperties = Button(this, "ButtonProperties", "&Properties...");
  SubjectRow->addWidget(ButtonProperties);
  Outer->addLayout(SubjectRow);
  Outer->addWidget(new QLabel("Currently organized in:", this));
  FolderList = new TFrameFolderList(this);
  FolderList->setObjectName("FolderList");
  Outer->addWidget(FolderList, 1);
  auto* MoveBox = new QGroupBox("Move to", this);
  auto* MoveLayout = new QHBoxLayout(MoveBox);
  ButtonCorresp = Button(MoveBox, "ButtonCorresp", "&Correspondent folder");
  ButtonBulk = Button(MoveBox, "ButtonBulk", "&Bulk Mail folder");
  MoveLayout->addWidget(ButtonCorresp);
  MoveLayout->addWidget(ButtonBulk);
  Outer->addWidget(MoveBox);
  auto* Buttons = new QHBoxLayout;
  ButtonHelp = Button(this, "ButtonHelp", "&Help");
  ButtonCancel = Button(this, "ButtonCancel", "Cancel");
  // Cancel is the default button, so Enter does not start a move by accident.
  ButtonCancel->setDefault(true);
  Buttons->addWidget(ButtonHelp);
  Buttons->addStretch(1);
  Buttons->addWidget(ButtonCancel);
  Outer->addLayout(Buttons);
  resize(460, 380);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonHelp, &QPushButton::clicked, this, [] { ShowHelp(158); });
  connect(ButtonCorresp, &QPushButton::clicked, this, [this] { OpenAddressMove(zuMailClassCorresp); });
  connect(ButtonBulk, &QPushButton::clicked, this, [this] { OpenAddressMove(zuMailClassBulk); });
  // The exception is shown by the application's handler here, so that it does not travel out
  // through Qt's signal call and the dialog stays open.
  connect(ButtonProperties, &QPushButton::clicked, this, [this] {
    try {
      TFormMessageProperties::CreateAndShowModal(FSummary);
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
  });
  FolderList->OnFolderDblClick = [](TFrameFolderList* List) {
    ShowListedFolderProperties(List->GetFocusedFolder());
  };
}

TFormReorganizeMessage::~TFormReorganizeMessage() = default;

void TFormReorganizeMessage::CreateAndShowModal(TTxnDataSummary& Summary, TCltFolder* Target) {
  std::unique_ptr<TFormReorganizeMessage> Form;
  {
    TLumBusyCursor Wait;
    Form = std::make_unique<TFormReorganizeMessage>(QApplication::activeWindow());
    Form->Initialize(Summary, Target);
  }
  Form->exec();
}

// Keeps the address of the summary for the later dialogs, and a target that showEvent uses to open
// the move dialog; null means that the user starts with one of the two buttons.
void TFormReorganizeMessage::Initialize(TTxnDataSummary& Summary, TCltFolder* Target) {
  FSummary = &Summary;
  FTarget = Target;
  LabelSubject->setText(QString::fromStdU16String(std::u16string(Summary.pcwSubject ? Summary.pcwSubject : u"",
                                                                 Summary.SubjectLength)));
  FFoldersTxn = std::make_unique<TTxnMessageFolders>();
  FFoldersTxn->MessageCid = Summary.ShortcutCid;
  // Restricts the answer to name folders, the same set that AdjustControls accepts as a
  // destination.
  FFoldersTxn->IncludeFolderTypes = teZuNameFolders;
  FFoldersTxn->Process(MainSession, zuImmediateEvents);
  // A folder that the client's own folder table does not know is left out of the list.
  for (const auto& F : FFoldersTxn->FolderList)
    if (TCltFolder* Folder = TCltFolders::Instance().HashFindFolder(F->FolderId, 0)) FolderList->AddFolder(Folder);
  FolderList->FocusFirstFolder();
}

// zuMailClassUnknown marks the call that showEvent makes for a given target; only then is FTarget
// passed on, and the mail class is taken from it. The buttons pass a definite class and no folder,
// so the destination is chosen in the move dialog.
void TFormReorganizeMessage::OpenAddressMove(TeZuMailClass MailClass) {
  int Result = QDialog::Rejected;
  try {
    // If this throws, Result keeps its starting value of Rejected, so after the error has been
    // shown this dialog stays open for another try.
    Result = TFormAddressMove::CreateAndShowModal(FSummary, MailClass == zuMailClassUnknown ? FTarget : nullptr, MailClass);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
  if (Result != QDialog::Accepted) return;
  // From the activation a modal call must not close the dialog under itself: closing waits
  // for the event loop.
  if (MailClass == zuMailClassUnknown) QTimer::singleShot(0, this, [this] { accept(); });
  else accept();
}

void TFormReorganizeMessage::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A folder dropped on: the move dialog opens at once, once per dialog.
  if (FTarget && !FTargetOpened) {
    // Set before the timer is started, since a dialog can be shown more than once. The zero timer
    // lets this show event finish before the nested modal dialog starts, and with this as its
    // context the call is dropped if the dialog is destroyed first.
    FTargetOpened = true;
    QTimer::singleShot(0, this, [this] { OpenAddressMove(zuMailClassUnknown); });
  }
}

void TFormReorganizeMessage::keyPressEvent(QKeyEvent* Event) {
  // Reduces the modifiers to the three that matter, so the comparisons below ask for an exact
  // combination.
  const Qt::KeyboardModifiers M = Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
  // Ctrl+Alt+X starts the reprocessing of all addresses without a question. The key counts as
  // handled even if the transaction fails, and the dialog stays open.
  if (M == (Qt::ControlModifier | Qt::AltModifier) && Event->key() == Qt::Key_X) {
    try {
      TLumBusyCursor Wait;
      TTxnAddressReprocessAll Txn;
      Txn.Process(MainSession, zuImmediateEvents);
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
    return;
  }
  // Goes through click, so a disabled button ignores the key as it ignores the mouse.
  if (M == Qt::AltModifier && Event->key() == Qt::Key_C) return ButtonCorresp->click();
  if (M == Qt::AltModifier && Event->key() == Qt::Key_B) return ButtonBulk->click();
  QDialog::keyPressEvent(Event);
}
