/*
 * Joins a strip of sort buttons and a find box to a folder tree, and passes events between these
 * widgets and FLogic, which holds the nodes, the order and the filter. User input goes into
 * FLogic, and FLogic answers through the view methods in the second half, for which the frame
 * registers with SetView. BeginUpdate and EndUpdate bracket a reload: the model is in reset
 * between them, so view calls are dropped or remembered, and EndUpdate brings the tree back in
 * line. Initialize has to follow construction; it picks the find strip or the search panel and
 * shows the tree.
 */
#include "ZuC/Ui/FrameFolderTree.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Lum/LumUtf.h"
#include "Zu/ZuConfiguration.h"
#include "ZuC/CltFolder.h"
#include "ZuC/CltNavigate.h"
#include "ZuC/Ui/CltFolderTree.h"
#include "ZuC/Ui/FrameSearch.h"

namespace {

// Shared by all frames. It may be empty, so both the right click and AppsKeyDown test it before
// the call.
std::function<void(TCltFolder*, const QPoint&)> GFolderPopupMenu;

QString ToQString(const std::u16string& S) { return QString::fromUtf16(S.data(), qsizetype(S.size())); }

std::u16string ToU16(const QString& S) {
  return std::u16string(reinterpret_cast<const char16_t*>(S.utf16()), size_t(S.size()));
}

// A colour value of the configuration (0x00BBGGRR).
QColor ConfigColor(int32_t Value) {
  // Red is the lowest byte, the reverse of the usual RGB order: 0x00F9EDE3 gives QColor(227, 237,
  // 249).
  const uint32_t V = uint32_t(Value);
  return QColor(int(V & 0xFF), int((V >> 8) & 0xFF), int((V >> 16) & 0xFF));
}

// Falls back to 8 without a configuration or with a size of zero or less, because a point size
// must be positive.
int PaneFontSize() {
  if (!Configuration) return 8;
  const int32_t Size = Configuration->KepPaneFontDef().AsInteger();
  return Size > 0 ? Size : 8;
}

QToolButton* SortButton(QWidget* Parent, const QString& Text, const QString& Hint) {
  auto* B = new QToolButton(Parent);
  B->setText(Text);
  B->setToolTip(Hint);
  B->setCheckable(true);
  B->setAutoRaise(true);
  return B;
}

}  // namespace

// Replaces the handler for every frame at once; an empty function turns the folder menus off.
void TFrameFolderTree::SetFolderPopupMenu(std::function<void(TCltFolder*, const QPoint&)> Menu) {
  GFolderPopupMenu = std::move(Menu);
}

TFrameFolderTree::TFrameFolderTree(QWidget* Owner) : QWidget(Owner) {
  QFont Font = font();
  Font.setPointSize(PaneFontSize());
  setFont(Font);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  BorderTop = new QWidget(this);
  auto* Strip = new QHBoxLayout(BorderTop);
  Strip->setContentsMargins(2, 2, 2, 2);
  Strip->setSpacing(1);
  ButtonSortTree = SortButton(BorderTop, QStringLiteral("Tree"), QStringLiteral("Tree order"));
  ButtonSortAlpha = SortButton(BorderTop, QStringLiteral("A-Z"), QStringLiteral("Alphabetical order"));
  ButtonSortDate = SortButton(BorderTop, QStringLiteral("Recent"), QStringLiteral("Recently used order"));
  // The button ids are the TeZuFolderSort values: a clicked id is cast straight back to an order,
  // and UpdateSortButtons finds the button by the order.
  SortButtons = new QButtonGroup(this);
  SortButtons->setExclusive(true);
  SortButtons->addButton(ButtonSortTree, zuFolderSortTree);
  SortButtons->addButton(ButtonSortAlpha, zuFolderSortAlpha);
  SortButtons->addButton(ButtonSortDate, zuFolderSortDate);
  ButtonSortTree->setChecked(true);
  EditFind = new QLineEdit(BorderTop);
  EditFind->setPlaceholderText(QStringLiteral("Find"));
  ButtonErase = new QToolButton(BorderTop);
  ButtonErase->setToolTip(QStringLiteral("Clear find  (Esc)"));
  ButtonErase->setAutoRaise(true);
  // At the pane font size 8 the button shows its glyph; at other sizes its caption.
  if (PaneFontSize() == 8)
    ButtonErase->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton));
  else
    ButtonErase->setText(QStringLiteral("Clear"));
  Strip->addWidget(ButtonSortTree);
  Strip->addWidget(ButtonSortAlpha);
  Strip->addWidget(ButtonSortDate);
  Strip->addWidget(EditFind, 1);
  Strip->addWidget(ButtonErase);
  Layout->addWidget(BorderTop);
  // Measured once the strip is complete, since SetFindVisible later fixes the height to 0 and
  // needs this value to restore it.
  FBorderTopHeight = BorderTop->sizeHint().height();

  FTree = new TCltFolderTree(this, FLogic);
  FTree->hide();
  Layout->addWidget(FTree, 1);
  // From here on the logic can call the view methods, which use FTree, so the tree has to exist
  // first.
  FLogic.SetView(this);

  // Only a click emits idClicked, so checking a button in UpdateSortButtons does not come back
  // here. The update afterwards shows the order the logic really ended up with.
  connect(SortButtons, &QButtonGroup::idClicked, this, [this](int Id) {
    FLogic.SetOrderFromButton(TeZuFolderSort(Id));
    UpdateSortButtons();
  });
  // Emitted for the user's edits only, so text set through SetFindBoxText does not start another
  // find.
  connect(EditFind, &QLineEdit::textEdited, this,
          [this](const QString& Text) { FLogic.FindTextChanged(ToU16(Text)); });
  connect(ButtonErase, &QToolButton::clicked, this, [this] {
    FLogic.ClearFind();
    EditFind->setFocus();
  });
  connect(FTree, &QTreeView::clicked, this, [this] {
    if (FOnTreeClick) FOnTreeClick();
  });
  // The right-drop flag is read and cleared before any return, so one right drop suppresses one
  // menu and not a later one.
  connect(FTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& Pos) {
    TCltFolderTreeNode* Node = FTree->NodeAt(Pos);
    const bool bRightDropping = FLogic.FRightDropping;
    FLogic.FRightDropping = false;
    if (bRightDropping || !Node || !Node->Folder() || FLogic.FDisplayContext != zuFolderTreeInView) return;
    if (GFolderPopupMenu) GFolderPopupMenu(Node->Folder(), FTree->viewport()->mapToGlobal(Pos));
  });
  EditFind->installEventFilter(this);
}

// Detaches the logic first, so that it makes no view calls while the widgets go. The explicit
// deletes are needed because members such as FLogic are destroyed before the QWidget base deletes
// its children.
TFrameFolderTree::~TFrameFolderTree() {
  FLogic.Finalize();
  FLogic.SetView(nullptr);
  // The tree and its model read the logic while they go: free them before the logic goes.
  delete FTree;
  FTree = nullptr;
  delete PanelSearch;
  PanelSearch = nullptr;
}

// FDisplayContext must be set before this call, as the delegate's count flag is copied from it
// here. The search view collapses the find strip and puts its own panel at the top of the layout.
void TFrameFolderTree::Initialize(TeCltContentId ViewId) {
  FViewId = ViewId;
  FTree->FDelegate->FShowCounts = FLogic.FDisplayContext == zuFolderTreeInView;
  FTree->header()->setStretchLastSection(false);
  FTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  FTree->header()->setSectionResizeMode(1, QHeaderView::Interactive);
  FTree->header()->setMinimumSectionSize(8);
  if (ViewId == cltViewSearch) {
    SetFindVisible(false);
    PanelSearch = new TFrameSearch(this);
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, PanelSearch);
  } else {
    SetFindVisible(true);
  }
  FTree->show();
  // Follows the creation of PanelSearch, so that the panel gets the colours too.
  ApplyColors();
  FLogic.Initialize(ViewId);
  // Fits the header and columns to the order the logic has after its own initialization.
  OrderChanged();
}

void TFrameFolderTree::Finalize() { FLogic.Finalize(); }

void TFrameFolderTree::Load(int32_t iRootFolderId, int32_t iSubrootFolderId, uint32_t iUserView,
                            const std::vector<std::string>& StateList, bool bOrderChanged) {
  FLogic.Load(iRootFolderId, iSubrootFolderId, iUserView, StateList, bOrderChanged);
}

// The strip is disabled as well as hidden because FocusFind tests the enabled state, which keeps
// the focus out of an invisible box.
void TFrameFolderTree::SetFindVisible(bool bVisible) {
  BorderTop->setVisible(bVisible);
  BorderTop->setEnabled(bVisible);
  BorderTop->setFixedHeight(bVisible ? FBorderTopHeight : 0);
}

// The zero timer sets the focus once control is back in the event loop, after the focus changes of
// the current event. With this frame as its context, the call is dropped if the frame is destroyed
// first.
void TFrameFolderTree::PostFocusFind() {
  QTimer::singleShot(0, this, [this] { FocusFind(); });
}

void TFrameFolderTree::PostFocusSearch() {
  QTimer::singleShot(0, this, [this] { FocusSearch(); });
}

void TFrameFolderTree::FocusFind() {
  if (BorderTop->isEnabled()) EditFind->setFocus();
}

void TFrameFolderTree::FocusSearch() {
  if (PanelSearch) PanelSearch->FocusPhrase();
}

bool TFrameFolderTree::GetIsFindFocused() {
  return FViewId != cltViewSearch && EditFind->hasFocus();
}

bool TFrameFolderTree::GetIsSearchPhraseFocused() {
  return FViewId == cltViewSearch && PanelSearch && PanelSearch->GetIsSearchPhraseFocused();
}

// Opens the focused folder's menu from the keyboard. It does nothing while a line edit or combo
// box has the focus, so the key stays with that control.
void TFrameFolderTree::AppsKeyDown() {
  TCltFolderTreeNode* Node = FLogic.FocusedNode();
  QWidget* Focused = QApplication::focusWidget();
  if (!Node || !Node->Folder() || qobject_cast<QLineEdit*>(Focused) || qobject_cast<QComboBox*>(Focused))
    return;
  const QModelIndex I = FTree->Model()->IndexOf(Node);
  const QRect R = FTree->visualRect(I);
  const int TextWidth = FTree->fontMetrics().horizontalAdvance(ToQString(Node->Folder()->FolderName));
  // Just right of the folder name, at half the row's height: a row at left 40, top 60, height 20
  // with a name 100 wide gives (160, 70).
  const QPoint At(R.left() + TextWidth + 20, R.top() + R.height() / 2);
  if (GFolderPopupMenu) GFolderPopupMenu(Node->Folder(), FTree->viewport()->mapToGlobal(At));
}

// Gives the strip and the search panel one background: a fixed light blue with the ribbon,
// otherwise the palette's button colour. Auto fill is switched on because a child widget does not
// paint its window colour by itself.
void TFrameFolderTree::ApplyColors() {
  QColor Back = palette().color(QPalette::Button);
  if (Configuration && Configuration->UseRibbonGUI().AsBoolean()) Back = QColor(213, 228, 242);
  QPalette P = palette();
  P.setColor(QPalette::Window, Back);
  BorderTop->setAutoFillBackground(true);
  BorderTop->setPalette(P);
  if (PanelSearch) {
    PanelSearch->setAutoFillBackground(true);
    PanelSearch->setPalette(P);
  }
  Repaint();
}

// Returns true when the key was used, so that the caller stops its delivery. Only the Alt bit is
// tested, so Alt+Shift+Left also goes back.
bool TFrameFolderTree::NavigateKey(QKeyEvent* Key) {
  if (FLogic.FDisplayContext != zuFolderTreeInView || !(Key->modifiers() & Qt::AltModifier)) return false;
  if (Key->key() == Qt::Key_Left) {
    TCltNavigate::Instance().PopState(cltNavigateBack);
    return true;
  }
  if (Key->key() == Qt::Key_Right) {
    TCltNavigate::Instance().PopState(cltNavigateForward);
    return true;
  }
  return false;
}

// Sees the find box's keys before the box does; returning true keeps them from it. A plain Up or
// Down only moves the focus to the tree: the key is not passed on, so the current folder changes
// with the next press at the earliest.
bool TFrameFolderTree::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == EditFind && Event->type() == QEvent::KeyPress) {
    auto* Key = static_cast<QKeyEvent*>(Event);
    if (Key->key() == Qt::Key_Escape) {
      FLogic.ClearFind();
      return true;
    }
    if ((Key->key() == Qt::Key_Up || Key->key() == Qt::Key_Down) && Key->modifiers() == Qt::NoModifier) {
      FTree->setFocus();
      return true;
    }
    if (NavigateKey(Key)) return true;
  }
  return QWidget::eventFilter(Watched, Event);
}

void TFrameFolderTree::UpdateSortButtons() {
  if (QAbstractButton* B = SortButtons->button(FLogic.FFolderSort)) B->setChecked(true);
}

// ---- ICltFolderTreeView --------------------------------------------------------------------

void TFrameFolderTree::BeginUpdate() {
  // A plain flag and not a counter, so updates must not be nested, and each one needs its
  // EndUpdate before the tree may read the model again.
  FInUpdate = true;
  FTree->FModel->BeginReset();
}

// The reset is ended and the flag cleared first, because OrderChanged, FocusChanged and Repaint
// hold back while it is set. The rest goes from layout to expansions, focus and scroll position,
// each step relying on the ones before it.
void TFrameFolderTree::EndUpdate() {
  TCltFolderTreeModel* Model = FTree->FModel;
  Model->EndReset();
  FInUpdate = false;
  if (FOrderChanged) OrderChanged();
  FTree->FSyncing = true;
  // The model lost the expansions and the current node with its reset: show them again.
  for (TCltFolderTreeNode* N = FLogic.GetNext(FLogic.Root()); N; N = FLogic.GetNext(N))
    if (N->bExpanded && !N->Children.empty() && TCltFolderTreeLogic::IsShown(N))
      FTree->setExpanded(Model->IndexOf(N), true);
  FTree->FSyncing = false;
  FocusChanged();
  // Comes after FocusChanged, whose own scrolling would otherwise override the wanted top row. The
  // folder is looked up again by id, and the request is dropped if that gives no valid index.
  if (FPendingTopFolderId != 0) {
    const QModelIndex Top = Model->IndexOf(FLogic.HashFind(FPendingTopFolderId));
    FPendingTopFolderId = 0;
    if (Top.isValid()) FTree->scrollTo(Top, QAbstractItemView::PositionAtTop);
  }
  UpdateSortButtons();
  Repaint();
}

void TFrameFolderTree::EventBatchOpened() {
  // The delivery's end closes the batch; this only guards against an end that never comes,
  // once control is back in the event loop.
  QTimer::singleShot(0, this, [this] { FLogic.CloseEventBatch(); });
}

// Changes during an update need no signal, since the end of the reset makes the view read all rows
// again.
void TFrameFolderTree::NodeChanged(TCltFolderTreeNode* Node) {
  if (!FInUpdate) FTree->FModel->NodeChanged(Node);
}

// Makes the tree's current row follow the logic's focused node and scrolls to it. A call during an
// update is dropped without a note, as EndUpdate always calls this again. With no valid index both
// the current row and the selection are cleared.
void TFrameFolderTree::FocusChanged() {
  if (FInUpdate) return;
  TCltFolderTreeNode* Node = FLogic.FocusedNode();
  const QModelIndex I = FTree->FModel->IndexOf(Node);
  FTree->FSyncing = true;
  if (I.isValid()) {
    FTree->setCurrentIndex(I);
    FTree->scrollTo(I);
  } else {
    FTree->selectionModel()->clearCurrentIndex();
    FTree->clearSelection();
  }
  FTree->FSyncing = false;
}

void TFrameFolderTree::OrderChanged() {
  // Changing the look lays the tree out, which would read the model while it is closed.
  if (FInUpdate) {
    FOrderChanged = true;
    return;
  }
  FOrderChanged = false;
  // A flat order has no levels to expand and shows the header with the location column; the tree
  // order is the opposite. The stored width is applied only when it is above 0, otherwise the
  // header keeps its own.
  const bool bFlat = FLogic.IsFlatOrder();
  FTree->setRootIsDecorated(!bFlat);
  FTree->setItemsExpandable(!bFlat);
  FTree->setHeaderHidden(!bFlat);
  FTree->setColumnHidden(1, !bFlat);
  if (bFlat && FLocationWidth > 0) FTree->header()->resizeSection(1, FLocationWidth);
  UpdateSortButtons();
}

// Setting equal text would still move the cursor to the end, which would disturb a user typing in
// the middle of the word.
void TFrameFolderTree::SetFindBoxText(const std::u16string& swText) {
  const QString Text = ToQString(swText);
  if (EditFind->text() != Text) EditFind->setText(Text);
}

// During an update the rows cannot be asked, so the answer is the node already requested, if any.
// Otherwise it is the row at the viewport's top left corner.
TCltFolderTreeNode* TFrameFolderTree::GetTopNode() {
  if (FInUpdate) return FPendingTopFolderId != 0 ? FLogic.HashFind(FPendingTopFolderId) : nullptr;
  return FTree->NodeAt(QPoint(1, 1));
}

// During an update only the folder id is kept, with 0 for no request, and EndUpdate does the
// scrolling. A null node or one without a folder therefore cancels an earlier request.
void TFrameFolderTree::SetTopNode(TCltFolderTreeNode* Node) {
  if (FInUpdate) {
    FPendingTopFolderId = Node && Node->Folder() ? Node->Folder()->FolderId : 0;
    return;
  }
  const QModelIndex I = FTree->FModel->IndexOf(Node);
  if (I.isValid()) FTree->scrollTo(I, QAbstractItemView::PositionAtTop);
}

// Reads the live width while the column is shown, which picks up the user's resizing; otherwise it
// returns the last known width.
int TFrameFolderTree::GetLocationWidth() {
  if (FLogic.IsFlatOrder() && !FTree->isColumnHidden(1)) FLocationWidth = FTree->header()->sectionSize(1);
  return FLocationWidth;
}

// In tree order the width is only stored; OrderChanged applies it when a flat order comes back.
void TFrameFolderTree::SetLocationWidth(int Width) {
  FLocationWidth = Width;
  if (FLogic.IsFlatOrder()) FTree->header()->resizeSection(1, Width);
}

// The header text with a trailing space, a margin on both sides and 4 spare pixels: a text 60 wide
// with a margin of 4 gives 72.
int TFrameFolderTree::GetLocationFittedWidth() {
  const int Margin = FTree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, FTree);
  return FTree->header()->fontMetrics().horizontalAdvance(QStringLiteral("Location ")) + 2 * Margin + 4;
}

void TFrameFolderTree::EditNode(TCltFolderTreeNode* Node) {
  const QModelIndex I = FTree->FModel->IndexOf(Node);
  if (I.isValid()) FTree->edit(I);
}

void TFrameFolderTree::Repaint() {
  // Inside an update the end of the update repaints.
  if (FInUpdate) return;
  // The tree's background shows that a filter hides folders.
  QColor Back = QApplication::palette().color(QPalette::Base);
  // The light blue is the default for an active filter; a configured colour replaces it only when
  // its value is above 0.
  if (FLogic.GetFilterBackgroundActive()) {
    Back = QColor(227, 237, 249);
    if (Configuration) {
      const int32_t V = int32_t(Configuration->FormatFilterBackgroundColor().AsColor());
      if (V > 0) Back = ConfigColor(V);
    }
  }
  QPalette P = FTree->palette();
  // The palette is set only when the colour differs, which spares the tree a palette change on
  // every repaint.
  if (P.color(QPalette::Base) != Back) {
    P.setColor(QPalette::Base, Back);
    FTree->setPalette(P);
  }
  FTree->viewport()->update();
}
