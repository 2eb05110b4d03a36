/*
 * Lets the user pick a folder, either from a tree below a given root or from a flat list of the
 * folders that hold one message. The target dialog is built, loaded by Initialize, run modally and
 * made to store its tree state before the chosen folder is returned. The jump dialog reads the
 * message's folders through a transaction, keeps the resulting objects alive, sorts them into the
 * list and acts on the focused row. Both depend on the globally open catalog, and the list holds
 * plain pointers, so the folder objects must outlive the rows that show them.
 */
#include "ZuD/FormFolderLists.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "Lum/LumException.h"
#include "Lum/LumFormat.h"
#include "Lum/Ui/LumUi.h"
#include "Zu/Ui/ZuUiWindowState.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuCatalogRegistry.h"
#include "ZuC/CltCatalog.h"
#include "ZuC/CltFolders.h"
#include "ZuC/CltGlobal.h"
#include "ZuC/Ui/CltFolderTree.h"
#include "ZuC/Ui/CltFolderView.h"
#include "ZuC/Ui/CltSummaryList.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameFolderTree.h"
#include "ZuD/FormPropFolder.h"
#include "ZuS/Txn/TxnMessage.h"
#include "ZuS/Srv/TxnData.h"

namespace {

// Item data under this role carries the folder's address as an integer. AddFolder writes it and
// GetFolder reads it back, so both must keep to the same integer type.
constexpr int C_FolderRole = Qt::UserRole + 1;

// Guards GJumpHook. Jump copies the hook under the lock and calls the copy after releasing it, so
// a hook may itself call SetJumpHook without deadlocking.
std::mutex GSeamLock;
std::function<void(TeCltContentId, const TrZuCid&, const TrZuCid&)> GJumpHook;

std::string OpenCatalogName() { return Catalog ? Catalog->CatalogName() : std::string(); }

// The pane font size the tree frame uses too (8, as designed, without a configuration).
int ConfiguredPaneFontSize() {
  const int32_t Size = Configuration ? Configuration->KepPaneFontDef().AsInteger() : 8;
  return Size > 0 ? Size : 8;
}

// The order buttons' pictures, for where a button is too small for its caption ("Tree", "A-Z",
// "Recent"): a folder with two children, A over Z with a downward arrow, a clock.
QIcon SortPicture(TeZuFolderSort Sort, const QColor& Ink, qreal Ratio) {
  constexpr int Side = 14;
  // The bitmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it is 28 by
  // 28, while the coordinates below still run from 0 to 13. The fill is needed because a new
  // pixmap's contents are undefined.
  QPixmap Picture(QSize(Side, Side) * Ratio);
  Picture.setDevicePixelRatio(Ratio);
  Picture.fill(Qt::transparent);
  QPainter P(&Picture);
  P.setPen(QPen(Ink, 1));
  switch (Sort) {
    case zuFolderSortTree:
      P.fillRect(QRect(1, 1, 5, 3), Ink);
      P.drawLine(3, 4, 3, 11);
      P.drawLine(3, 7, 7, 7);
      P.drawLine(3, 11, 7, 11);
      P.fillRect(QRect(8, 6, 5, 3), Ink);
      P.fillRect(QRect(8, 10, 5, 3), Ink);
      break;
    case zuFolderSortAlpha: {
      QFont F = P.font();
      F.setPixelSize(8);
      P.setFont(F);
      P.drawText(QRect(0, -1, 8, 8), Qt::AlignCenter, QStringLiteral("A"));
      P.drawText(QRect(0, 6, 8, 8), Qt::AlignCenter, QStringLiteral("Z"));
      P.drawLine(11, 1, 11, 12);
      P.drawLine(9, 10, 11, 12);
      P.drawLine(13, 10, 11, 12);
      break;
    }
    case zuFolderSortDate:
      P.setRenderHint(QPainter::Antialiasing);
      P.drawEllipse(QRectF(1.5, 1.5, 11, 11));
      P.drawLine(QPointF(7, 7), QPointF(7, 3.5));
      P.drawLine(QPointF(7, 7), QPointF(10, 7));
      break;
  }
  P.end();
  return QIcon(Picture);
}

}  // namespace

// ---- Folder list ---------------------------------------------------------------------------

TFrameFolderList::TFrameFolderList(QWidget* Parent) : QWidget(Parent) {
  setObjectName("FrameFolderList");
  Tree = new QTreeWidget(this);
  Tree->setObjectName("FolderList");
  Tree->setColumnCount(1);
  Tree->setHeaderLabels({"Folder"});
  Tree->setRootIsDecorated(false);
  Tree->setUniformRowHeights(true);
  Tree->setSelectionMode(QAbstractItemView::SingleSelection);
  Tree->header()->setStretchLastSection(true);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->addWidget(Tree);
  connect(Tree, &QTreeWidget::itemClicked, this, [this] {
    if (OnFolderClick) OnFolderClick(this);
  });
  connect(Tree, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (OnFolderDblClick) OnFolderDblClick(this);
  });
}

// Duplicates are judged by address, so two objects for the same stored folder give two rows. Null
// is ignored. The vector and the rows grow together, which is why Count can answer from the
// vector.
void TFrameFolderList::AddFolder(TCltFolder* Folder) {
  if (!Folder || std::find(FFolders.begin(), FFolders.end(), Folder) != FFolders.end()) return;
  FFolders.push_back(Folder);
  auto* Item = new QTreeWidgetItem(Tree, {QString::fromStdU16String(Folder->FolderName)});
  Item->setData(0, C_FolderRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(Folder)));
  if (TFormImages::Exists() || qApp)
    Item->setIcon(0, TFormImages::Instance().ImagesFolderCorrectDPI.Pixmap(Folder->GetImageIndex()));
}

// A null node gives a null folder, so an empty list or one without a current row answers null in
// GetFirstFolder and GetFocusedFolder.
TCltFolder* TFrameFolderList::GetFolder(QTreeWidgetItem* Node) const {
  return Node ? reinterpret_cast<TCltFolder*>(Node->data(0, C_FolderRole).value<quintptr>()) : nullptr;
}

TCltFolder* TFrameFolderList::GetFirstFolder() const { return GetFolder(Tree->topLevelItem(0)); }

TCltFolder* TFrameFolderList::GetFocusedFolder() const { return GetFolder(Tree->currentItem()); }

void TFrameFolderList::FocusNode(QTreeWidgetItem* Node) {
  if (!Node) return;
  Tree->clearSelection();
  Tree->setCurrentItem(Node);
  Node->setSelected(true);
}

void TFrameFolderList::FocusFirstFolder() { FocusNode(Tree->topLevelItem(0)); }

// ---- Folder target -------------------------------------------------------------------------

TFormFolderTarget::TFormFolderTarget(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormFolderTarget");
  setWindowTitle("Folder Target");
  setMinimumSize(350, 200);
  LabelDescription = new QLabel(this);
  // "Move '<folder or address>' to": names from the stores and senders, never markup.
  LabelDescription->setTextFormat(Qt::PlainText);
  LabelDescription->setWordWrap(true);
  FrameTree = new TFrameFolderTree(this);
  FrameTree->FLogic.FDisplayContext = zuFolderTreeInDialog;
  ButtonNew = new QPushButton("&New...", this);
  ButtonNew->setObjectName("ButtonNew");
  ButtonProperties = new QPushButton("&Properties", this);
  ButtonProperties->setObjectName("ButtonProperties");
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Ok = Buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  Buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  // OK goes through OkClick instead of the box's accepted signal, since the focused folder must be
  // recorded before the dialog closes.
  connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(ButtonNew, &QPushButton::clicked, this, [this] {
    // Qt does not support exceptions leaving a slot, so whatever NewClick throws is caught here
    // and passed to the handler.
    try {
      NewClick();
    } catch (...) {
      TLumExceptionHandler::Instance().HandleException(lumDefaultDisplay, lumResultNone);
    }
  });
  connect(ButtonProperties, &QPushButton::clicked, this, [this] {
    ShowListedFolderProperties(FrameTree->GetFocusedFolder());
  });
  connect(FrameTree->FTree, &QTreeView::doubleClicked, this, [this] { OkClick(); });
  FrameTree->FLogic.FOnFocusChanged = [this](TCltFolderTreeNode*) { UpdateNewButton(); };
  auto* Bottom = new QHBoxLayout;
  Bottom->addWidget(ButtonNew);
  Bottom->addWidget(ButtonProperties);
  Bottom->addStretch(1);
  Bottom->addWidget(Buttons);
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(LabelDescription);
  Layout->addWidget(FrameTree, 1);
  Layout->addLayout(Bottom);
  ScaleToPaneFont();
  ZuKeepFormPlacement(this);
}

void TFormFolderTarget::ScaleToPaneFont() {
  FontSizeDefined = ConfiguredPaneFontSize();
  const int Pane = FontSizeDefined;
  if (Pane != 8) {
    QFont F = font();
    // pointSizeF is -1 for a font specified in pixels, so that case scales the pixel size. With a
    // pane size of 12 a 9 point font becomes 9 * 12 / 8 = 13.5.
    if (F.pointSizeF() > 0)
      F.setPointSizeF(F.pointSizeF() * Pane / 8.0);
    else
      F.setPixelSize(LumMulDiv(F.pixelSize(), Pane, 8));
    setFont(F);
  }
  // Pane size 12 gives 630 by 690. Pane size 6 would give 315 by 345, and the width is then raised
  // to the least width of 350.
  resize(std::max(C_MinWidth, LumMulDiv(C_DesignWidth, Pane, 8)),
         std::max(C_MinHeight, LumMulDiv(C_DesignHeight, Pane, 8)));
  // At the designed size the tree frame's find strip fits as it stands.
  if (Pane == 8) return;
  CompactFindStrip();
  // The buttons at the bottom are all as wide as the widest caption needs, as designed, and four
  // of them with their gaps must fit, however narrow the stored size.
  QPushButton* const Buttons[] = {ButtonNew, ButtonProperties, findChild<QPushButton*>("ButtonOK"),
                                  findChild<QPushButton*>("ButtonCancel")};
  int Widest = 0;
  for (QPushButton* B : Buttons) Widest = std::max(Widest, B->sizeHint().width());
  for (QPushButton* B : Buttons) B->setMinimumWidth(Widest);
  // The dialog has not been shown yet, so the layout is run now to give the buttons real positions
  // to measure.
  layout()->activate();
  const QRect New = ButtonNew->geometry();
  const int Gap = ButtonProperties->geometry().left() - New.left() - New.width();
  // Four equal buttons, the margin at both ends and three gaps: with buttons 100 wide, a margin of
  // 9 and gaps of 6 this is 400 + 18 + 18 = 436, which wins over C_MinWidth.
  const int Least = 4 * New.width() + 2 * New.left() + 3 * Gap;
  setMinimumWidth(std::max({C_MinWidth, Least, layout()->totalMinimumSize().width()}));
}

// The tree frame shows its order buttons with captions in the pane font, which at larger sizes
// leave the find box little room in a dialog. Here the buttons become small pictures at the
// right, after the Clear button, and the find box takes the rest of the strip.
void TFormFolderTarget::CompactFindStrip() {
  TFrameFolderTree* T = FrameTree;
  auto* Strip = qobject_cast<QBoxLayout*>(T->BorderTop->layout());
  if (!Strip) return;
  QToolButton* const Sorts[] = {T->ButtonSortTree, T->ButtonSortAlpha, T->ButtonSortDate};
  // The strip is emptied and refilled in a new order. The widgets are taken out first, so the loop
  // after them meets the remaining items such as spacers; deleting a layout item does not delete a
  // widget.
  for (QWidget* W : {static_cast<QWidget*>(T->EditFind), static_cast<QWidget*>(T->ButtonErase)})
    Strip->removeWidget(W);
  for (QToolButton* B : Sorts) Strip->removeWidget(B);
  while (QLayoutItem* Item = Strip->takeAt(0)) delete Item;
  Strip->setSpacing(0);
  const int Left = Strip->contentsMargins().left();
  Strip->addWidget(T->EditFind, 1);
  // The strip's left margin already counts towards the distance: a margin of 4 leaves 11 to add,
  // and one above 15 adds nothing.
  Strip->addSpacing(std::max(0, C_FindToEraseRight - Left));
  T->ButtonErase->setIcon(QIcon());
  T->ButtonErase->setText(QStringLiteral("Clear"));
  T->ButtonErase->setToolButtonStyle(Qt::ToolButtonTextOnly);
  T->ButtonErase->setFixedHeight(T->EditFind->sizeHint().height());
  Strip->addWidget(T->ButtonErase, 0, Qt::AlignVCenter);
  Strip->addSpacing(C_EraseToSortGap);
  const QColor Ink = T->palette().color(QPalette::ButtonText);
  const TeZuFolderSort Orders[] = {zuFolderSortTree, zuFolderSortAlpha, zuFolderSortDate};
  for (int I = 0; I < 3; ++I) {
    QToolButton* B = Sorts[I];
    B->setIcon(SortPicture(Orders[I], Ink, devicePixelRatioF()));
    B->setIconSize(QSize(14, 14));
    B->setToolButtonStyle(Qt::ToolButtonIconOnly);
    B->setFixedSize(C_SortButtonSize, C_SortButtonSize);
    if (I > 0) Strip->addSpacing(1);
    Strip->addWidget(B, 0, Qt::AlignVCenter);
  }
}

TFormFolderTarget::~TFormFolderTarget() {
  try {
    // Runs while the child tree still exists, as QWidget's destructor deletes it afterwards.
    // Nothing may escape a destructor, or the program would terminate, hence the empty catch.
    FrameTree->Finalize();
  } catch (...) {
  }
}

void TFormFolderTarget::Initialize(const TrCltFolderTargetRequest& Request) {
  if (!Request.Caption.empty()) setWindowTitle(QString::fromStdString(Request.Caption));
  LabelDescription->setText(QString::fromStdString(Request.Description));
  FNewChildOptions = Request.NewChildOptions;
  FUserView = Request.UserView;
  // A root that cannot be found leaves the requested folder as root. The key is built from the
  // root's number, e.g. "Target Folder 12", so requests for different folders below one root share
  // the remembered tree state.
  TCltFolder* Root = TCltFolders::Instance().GetRootFolder(Request.FolderId, Request.UserView);
  const int32_t RootId = Root ? Root->FolderId : Request.FolderId;
  FStateKey = Format("Target Folder %d", {RootId});
  std::vector<std::string> State;
  const std::string Name = OpenCatalogName();
  if (!Name.empty()) {
    State = ZuCommaTextToStrings(TZuCatalogRegistry::Instance().GetCatalogViewState(Name, FStateKey));
    if (State.size() == 1 && State[0].empty()) State.clear();
  }
  FrameTree->FLogic.FIncludedFolderTypes = Request.IncludedTypes;
  FrameTree->FLogic.FExcludedFolderTypes = Request.ExcludedTypes;
  FrameTree->Initialize(cltContentNoId);
  // The status, date, attachment and search roots are shown below the visible subtree.
  if (Root && teZuExposedRootFolders.Contains(Root->FolderType))
    FrameTree->Load(zuVisibleSubtreeFolder, RootId, Request.UserView, State, false);
  else
    FrameTree->Load(RootId, 0, Request.UserView, State, false);
  UpdateNewButton();
}

void TFormFolderTarget::SaveTreeState() {
  const std::string Name = OpenCatalogName();
  if (Name.empty() || FStateKey.empty()) return;
  std::vector<std::string> State;
  FrameTree->SaveState(State);
  TZuCatalogRegistry::Instance().SetCatalogViewState(Name, FStateKey, ZuStringsToCommaText(State));
}

void TFormFolderTarget::OkClick() {
  // A double click in the tree comes here too. With no focused folder the dialog ends as rejected,
  // which CreateAndShowModal reports like a cancel.
  FFolder = FrameTree->GetFocusedFolder();
  done(FFolder ? QDialog::Accepted : QDialog::Rejected);
}

void TFormFolderTarget::UpdateNewButton() {
  bool bEnabled = false;
  if (TCltFolder* F = FrameTree->GetFocusedFolder(); F && !FrameTree->FLogic.IsFlatOrder()) {
    // The new folder goes under the focused folder's group or system folder, so permission is
    // asked of that parent and not of the focused folder. NewClick resolves the parent the same
    // way.
    TCltFolder* Parent = TCltFolders::Instance().GetGroupOrSystemFolder(F->FolderId, FUserView);
    bEnabled = Parent && Parent->IsPermitted(cltFolderNewChild);
  }
  ButtonNew->setEnabled(bEnabled);
}

void TFormFolderTarget::NewClick() {
  TCltFolder* F = FrameTree->GetFocusedFolder();
  if (!F) return;
  TCltFolder* Parent = TCltFolders::Instance().GetGroupOrSystemFolder(F->FolderId, FUserView);
  if (!Parent) return;
  const int32_t NewId = Parent->NewChild(u"", FNewChildOptions, TteZuAction{zuEdit, zuGetInfo, zuConfirm, zuExecute});
  if (NewId > 0) FrameTree->FLogic.FocusFolder(NewId);
  UpdateNewButton();
}

TCltFolder* TFormFolderTarget::CreateAndShowModal(const TrCltFolderTargetRequest& Request) {
  TLumBusyCursor Busy;
  TFormFolderTarget Form(QApplication::activeWindow());
  Form.Initialize(Request);
  // The busy cursor covers the loading and must be gone before exec waits for the user.
  Busy.Release();
  Form.FrameTree->FTree->setFocus();
  const int Result = Form.exec();
  // Runs after a cancel too, so expanded folders are remembered whatever the answer. It must
  // precede the throw.
  Form.SaveTreeState();
  if (Result != QDialog::Accepted || !Form.FFolder) throw EAbort("");
  return Form.FFolder;
}

// ---- Jump to Folder ------------------------------------------------------------------------

TFormJumpToFolder::TFormJumpToFolder(QWidget* Parent) : QDialog(Parent) {
  setObjectName("FormJumpToFolder");
  setWindowTitle("Jump to Folder");
  setMinimumSize(280, 180);
  FrameList = new TFrameFolderList(this);
  auto* Buttons = new QDialogButtonBox(this);
  QPushButton* Ok = Buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  Ok->setObjectName("ButtonOK");
  Ok->setDefault(true);
  Buttons->addButton("Cancel", QDialogButtonBox::RejectRole)->setObjectName("ButtonCancel");
  connect(Ok, &QPushButton::clicked, this, [this] { Jump(); });
  connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  FrameList->OnFolderClick = [this](TFrameFolderList*) { Jump(); };
  FrameList->OnFolderDblClick = [this](TFrameFolderList*) { Jump(); };
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(FrameList, 1);
  Layout->addWidget(Buttons);
  resize(320, 260);
  ZuKeepFormPlacement(this);
}

// Defined here because the header only forward declares TTxnDataFolder, and destroying the
// unique_ptr list needs the complete type.
TFormJumpToFolder::~TFormJumpToFolder() = default;

void TFormJumpToFolder::SetJumpHook(std::function<void(TeCltContentId, const TrZuCid&, const TrZuCid&)> Hook) {
  std::lock_guard<std::mutex> G(GSeamLock);
  GJumpHook = std::move(Hook);
}

// The sets are tested in order and the first match decides, so a type found in two sets takes the
// lower rank.
int TFormJumpToFolder::Rank(TeZuFolderType Type) {
  if (teZuCorrespFolders.Contains(Type)) return 1;
  if (teZuBulkFolders.Contains(Type)) return 2;
  if (teZuCategoryFolders.Contains(Type)) return 3;
  if (teZuOutlookFolders.Contains(Type)) return 4;
  return 5;
}

int TFormJumpToFolder::Initialize(const TTxnDataSummary& Summary) {
  // Only the address is kept and Jump reads it later, so the summary must outlive the dialog's
  // use.
  FSummary = &Summary;
  if (!MainSession) throw ELumException("No catalog is open");
  TTxnMessageFolders Read;
  Read.MessageCid = Summary.ShortcutCid;
  Read.IncludeFolderTypes = teZuCorrespFolders + teZuBulkFolders + teZuCategoryFolders + teZuOutlookFolders;
  Read.Process(MainSession, zuImmediateEvents);
  // The rows point to these objects, so their ownership moves into the dialog before any pointer
  // is taken; entries that are not a TCltFolder are skipped.
  FFolderList = std::move(Read.FolderList);
  std::vector<TCltFolder*> Folders;
  for (auto& F : FFolderList)
    if (auto* C = dynamic_cast<TCltFolder*>(F.get())) Folders.push_back(C);
  return ListFolders(Folders);
}

int TFormJumpToFolder::ListFolders(std::vector<TCltFolder*> Folders) {
  // Rank comes before name: a correspondent folder "Zoe" (1) precedes a bulk folder "Ads" (2).
  // Equal names of one rank keep the order they came in. The vector is a copy, so the caller's
  // order is untouched.
  std::stable_sort(Folders.begin(), Folders.end(), [](TCltFolder* A, TCltFolder* B) {
    const int RA = Rank(A->FolderType), RB = Rank(B->FolderType);
    return RA != RB ? RA < RB : A->CompareAlpha(*B) < 0;
  });
  // Only the catalog's own finder and conversation folders are left out; an Outlook mirror of
  // an Inbox or Sent Items folder is a place the user can jump to.
  for (TCltFolder* F : Folders)
    if (F->FolderType != zuFinderFolder && F->FolderType != zuConversationViewFolder) FrameList->AddFolder(F);
  FrameList->FocusFirstFolder();
  return FrameList->Count();
}

void TFormJumpToFolder::Jump() {
  TCltFolder* F = FrameList->GetFocusedFolder();
  if (!F || !FSummary) return;
  std::function<void(TeCltContentId, const TrZuCid&, const TrZuCid&)> Hook;
  {
    std::lock_guard<std::mutex> G(GSeamLock);
    Hook = GJumpHook;
  }
  if (Hook) {
    Hook(F->GetViewId(), F->GetFolderCid(), FSummary->ShortcutCid);
  } else if (TCltSummaryList* List = TCltSummaryList::Current()) {
    List->JumpToFolder(F->GetViewId(), F->GetFolderCid(), FSummary->ShortcutCid, cltDelayedRefresh);
  }
  // A find text left in the folder view would hide the folder just jumped to.
  if (ICltDockingManager* Views = TCltContent::DockingManager())
    if (auto* View = dynamic_cast<TCltFolderView*>(Views->GetActiveView()); View && View->Frame())
      View->Frame()->FLogic.ClearFind();
  // Also reached without exec when CreateAndShowModal finds a single folder; done then just
  // records the result of a hidden dialog.
  done(QDialog::Accepted);
}

void TFormJumpToFolder::CreateAndShowModal(const TTxnDataSummary& Summary) {
  TFormJumpToFolder Form(QApplication::activeWindow());
  if (Form.Initialize(Summary) == 1) {
    Form.Jump();
    return;
  }
  Form.exec();
}
