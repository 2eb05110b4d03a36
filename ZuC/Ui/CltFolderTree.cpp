/*
 * Presents the nodes of TCltFolderTreeLogic in a two-column Qt tree and turns mouse, keyboard and
 * drag input into calls on that logic. The nodes belong to the logic; the model puts plain node
 * pointers into its indexes and caches the visible children per parent, so a change of the nodes
 * has to be enclosed in BeginReset and EndReset. The delegate fetches the unread count through two
 * extra roles and draws it after the name. The view reports focus and expansion to the logic,
 * except while FSyncing marks the change as coming from there.
 */
#include "ZuC/Ui/CltFolderTree.h"

#include <algorithm>

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

#include "Lum/LumException.h"
#include "Lum/LumUtf.h"
#include "Lum/Ui/LumUi.h"
#include "ZuC/CltFolder.h"
#include "ZuC/Ui/FormImages.h"
#include "ZuC/Ui/FrameFolderTree.h"

namespace {

QString ToQString(const std::u16string& S) {
  return QString::fromUtf16(S.data(), qsizetype(S.size()));
}

}  // namespace

// ---- Model ---------------------------------------------------------------------------------

TCltFolderTreeModel::TCltFolderTreeModel(TCltFolderTreeLogic& Logic, QObject* Parent)
    : QAbstractItemModel(Parent), FLogic(Logic) {}

// A top byte of 0xFF selects a system colour by the low byte; otherwise the low byte is red and
// the third byte blue. For example 0x000000FF gives pure red (255, 0, 0), while 0xFF00001A gives
// the link colour.
QColor TCltFolderTreeModel::ToQColor(TCltColor Color) {
  if ((Color >> 24) == 0xFF) {
    switch (Color & 0xFF) {
      case 0x1A: return QColor(0, 102, 204);  // hot-light: the system's link colour
      case 0x08: return QApplication::palette().color(QPalette::Text);
      case 0x10: return QApplication::palette().color(QPalette::Dark);
      default: return QApplication::palette().color(QPalette::Text);
    }
  }
  return QColor(int(Color & 0xFF), int((Color >> 8) & 0xFF), int((Color >> 16) & 0xFF));
}

// Lists the visible children of a node on the first request after a reset and keeps the list,
// writing each listed child's position into its ModelRow. With children A, hidden B and C the list
// is A, C, and C gets row 1. B keeps whatever row it had before, so ModelRow alone does not prove
// that a node is listed.
const std::vector<TCltFolderTreeNode*>& TCltFolderTreeModel::Rows(TCltFolderTreeNode* Node) const {
  // The layout asks every row whether it has children: a leaf's answer costs no entry.
  static const std::vector<TCltFolderTreeNode*> NoRows;
  if (Node->Children.empty()) return NoRows;
  auto It = FRows.find(Node);
  if (It != FRows.end()) return It->second;
  std::vector<TCltFolderTreeNode*> Rows;
  Rows.reserve(Node->Children.size());
  for (auto& C : Node->Children)
    if (C->bVisible) {
      C->ModelRow = int(Rows.size());
      Rows.push_back(C.get());
    }
  // An unordered_map keeps references to its elements valid while it grows, so a caller may hold
  // this one while other parents are listed; the next reset ends its life.
  return FRows.emplace(Node, std::move(Rows)).first->second;
}

// An invalid index means the root here, as Qt's models have it. Callers to whom it means "no node"
// must test the index first, as parent and data do.
TCltFolderTreeNode* TCltFolderTreeModel::NodeOf(const QModelIndex& Index) const {
  return Index.isValid() ? static_cast<TCltFolderTreeNode*>(Index.internalPointer()) : FLogic.Root();
}

QModelIndex TCltFolderTreeModel::index(int Row, int Column, const QModelIndex& Parent) const {
  if (Row < 0 || Column < 0 || Column >= 2) return {};
  const auto& R = Rows(NodeOf(Parent));
  if (size_t(Row) >= R.size()) return {};
  return createIndex(Row, Column, R[size_t(Row)]);
}

QModelIndex TCltFolderTreeModel::IndexOf(TCltFolderTreeNode* Node, int Column) const {
  if (!Node || Node == FLogic.Root() || !TCltFolderTreeLogic::IsShown(Node)) return {};
  // Rows has to run before ModelRow is read, since it is what writes the row. The comparison with
  // the listed node then rejects a row number left over from an earlier listing.
  const auto& R = Rows(Node->Parent);
  const int Row = Node->ModelRow;
  if (Row < 0 || size_t(Row) >= R.size() || R[size_t(Row)] != Node) return {};
  return createIndex(Row, Column, Node);
}

QModelIndex TCltFolderTreeModel::parent(const QModelIndex& Index) const {
  TCltFolderTreeNode* Node = Index.isValid() ? NodeOf(Index) : nullptr;
  // The root is not shown, so a top-level node answers the invalid index as its parent.
  if (!Node || !Node->Parent || Node->Parent == FLogic.Root()) return {};
  return IndexOf(Node->Parent);
}

int TCltFolderTreeModel::rowCount(const QModelIndex& Parent) const {
  // Children hang below column 0, the usual convention of Qt's tree models; an index in the
  // "Location" column has none.
  if (Parent.isValid() && Parent.column() != 0) return 0;
  return int(Rows(NodeOf(Parent)).size());
}

int TCltFolderTreeModel::columnCount(const QModelIndex&) const { return 2; }

QVariant TCltFolderTreeModel::data(const QModelIndex& Index, int Role) const {
  TCltFolderTreeNode* Node = Index.isValid() ? NodeOf(Index) : nullptr;
  TCltFolder* F = Node ? Node->Folder() : nullptr;
  if (!F) return {};
  // A failure while computing a cell's text or picture leaves the cell without it.
  try {
    const TeZuFolderTreeContext Context = FLogic.FDisplayContext;
    if (Index.column() == 1) {
      if (Role == Qt::DisplayRole) return ToQString(FLogic.GetLocation(Node));
      return {};
    }
    switch (Role) {
      case Qt::DisplayRole:
      case Qt::EditRole:
        return ToQString(F->FolderName);
      case Qt::ToolTipRole:
        return LumUiPlainToolTip(ToQString(F->FolderName));
      case Qt::DecorationRole: {
        uint8_t Image = F->GetImageIndex();
        // A folder of one of the two do-later types takes its picture from the to-do class; if the
        // cast fails, the picture from GetImageIndex stays.
        if (F->FolderType == zuDoLaterFolder)
          if (auto* ToDo = dynamic_cast<TCltToDoFolder*>(F)) Image = ToDo->GetImageIndexDoLater();
        if (F->FolderType == zuDoLaterFinishedFolder)
          if (auto* ToDo = dynamic_cast<TCltToDoFolder*>(F)) Image = ToDo->GetImageIndexDoLaterFinished();
        // 255 stands for no picture. The overlay gets the same value outside the folder pane, so
        // there the plain picture is used.
        if (Image == 255) return {};
        const int Overlay = Context == zuFolderTreeInView ? F->GetOverlayIndex(int32_t(FLogic.FUserView)) : 255;
        const TFormImageList& List = TFormImages::Instance().ImagesFolderCorrectDPI;
        return Overlay == 255 ? List.Pixmap(Image) : List.Pixmap(Image, Overlay);
      }
      case Qt::ForegroundRole:
        return ToQColor(F->GetFolderNameColor(Context));
      case Qt::FontRole: {
        // The item delegate resolves this font against the view's, and just the four attributes
        // set below count as given; family and size stay those of the pane.
        QFont Font;
        const TFontStyles Style = F->GetFolderNameStyle(Context);
        Font.setBold(Style.Contains(fsBold));
        Font.setItalic(Style.Contains(fsItalic));
        Font.setUnderline(Style.Contains(fsUnderline));
        Font.setStrikeOut(Style.Contains(fsStrikeOut));
        return Font;
      }
      case CountTextRole:
        return ToQString(F->GetUnreadCountText(TCltFolderTreeLogic::MailClass()));
      case CountColorRole:
        return ToQColor(F->GetUnreadCountColor());
      default:
        return {};
    }
  } catch (...) {
    return {};
  }
}

QVariant TCltFolderTreeModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return {};
  return Section == 0 ? QStringLiteral("Name") : QStringLiteral("Location");
}

Qt::ItemFlags TCltFolderTreeModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags Flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (Index.column() == 0 && FLogic.CanEditNode(NodeOf(Index))) Flags |= Qt::ItemIsEditable;
  return Flags;
}

// Hands the new name to the logic without storing it or emitting dataChanged here. An invalid
// index has column -1 and is refused by the first test, so NodeOf cannot answer the root. A name
// equal to the present one returns false before NodeEdited, so closing the editor unchanged starts
// no rename.
bool TCltFolderTreeModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || Index.column() != 0) return false;
  TCltFolderTreeNode* Node = NodeOf(Index);
  if (!FLogic.CanEditNode(Node)) return false;
  const QString Text = Value.toString();
  const std::u16string Name(reinterpret_cast<const char16_t*>(Text.utf16()), size_t(Text.size()));
  if (Node->Folder() && Name == Node->Folder()->FolderName) return false;
  FLogic.NodeEdited(Node, Name);
  return true;
}

void TCltFolderTreeModel::BeginReset() {
  beginResetModel();
  // Nodes are about to change: nothing cached may point at them any more.
  FRows.clear();
}

// The cache is cleared a second time because a query between the two calls could have listed nodes
// in the middle of the change; it must be empty before endResetModel makes the views ask again.
void TCltFolderTreeModel::EndReset() {
  FRows.clear();
  endResetModel();
}

// Meant for changed texts, pictures and colours. A change of visibility needs a reset instead,
// because the cached rows are not touched here. A node that is not shown has no index and sends no
// signal.
void TCltFolderTreeModel::NodeChanged(TCltFolderTreeNode* Node) {
  const QModelIndex Left = IndexOf(Node, 0);
  if (Left.isValid()) emit dataChanged(Left, IndexOf(Node, 1));
}

// ---- Delegate ------------------------------------------------------------------------------

void TCltFolderTreeDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                                   const QModelIndex& Index) const {
  // Without a count the standard delegate draws the whole cell. With one, the style draws the cell
  // with a name short enough to leave room, and the count is painted into that room afterwards.
  const QString Count = FShowCounts && Index.column() == 0
                            ? Index.data(TCltFolderTreeModel::CountTextRole).toString()
                            : QString();
  if (Count.isEmpty()) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  QStyleOptionViewItem Opt = Option;
  // Fills in the text, font and picture from the model; the text rectangle and the metrics below
  // depend on them.
  initStyleOption(&Opt, Index);
  const QWidget* Widget = Opt.widget;
  QStyle* Style = Widget ? Widget->style() : QApplication::style();
  const QRect TextRect = Style->subElementRect(QStyle::SE_ItemViewItemText, &Opt, Widget);
  const QFontMetrics Metrics(Opt.font);
  const int Gap = 6;
  // A narrow pane shortens the name, never the count, and nothing is drawn past the cell: the
  // count drawn after a name's full width ran over the next column.
  const int NameRoom = std::max(0, TextRect.width() - Metrics.horizontalAdvance(Count) - Gap);
  // With a text rectangle 100 wide and a count 20 wide the name may take 100 - 20 - 6 = 74. A name
  // of 90 is elided to fit; one of 50 stays as it is, and the count starts 56 from the left edge.
  if (Metrics.horizontalAdvance(Opt.text) > NameRoom)
    Opt.text = Metrics.elidedText(Opt.text, Opt.textElideMode, NameRoom);
  Style->drawControl(QStyle::CE_ItemViewItem, &Opt, Painter, Widget);
  // Measured again, because the name may just have been elided.
  const int NameWidth = Opt.text.isEmpty() ? 0 : Metrics.horizontalAdvance(Opt.text);
  // The painter is shared with the cells drawn after this one, so clip, font and pen are put back
  // at the end.
  Painter->save();
  Painter->setClipRect(Option.rect);
  Painter->setFont(Opt.font);
  Painter->setPen(Index.data(TCltFolderTreeModel::CountColorRole).value<QColor>());
  // QRect::right() is left + width - 1, hence the + 1: a text rectangle from 0 to 99 with the
  // count starting at 80 leaves 99 - 80 + 1 = 20.
  const QRect CountRect(TextRect.left() + NameWidth + Gap, TextRect.top(),
                        std::max(0, TextRect.right() - (TextRect.left() + NameWidth + Gap) + 1),
                        TextRect.height());
  Painter->drawText(CountRect, Qt::AlignVCenter | Qt::AlignLeft, Count);
  Painter->restore();
}

QSize TCltFolderTreeDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
  // The tree's rows are of one height, taken from its first row, which may have no picture
  // ("New"): every row is as tall as a folder picture, or the pictures of the others overlap
  // their neighbours at larger pane fonts.
  Size.setHeight(std::max(Size.height(), TFormImages::Instance().ImagesFolderCorrectDPI.Height() + 2));
  if (FShowCounts && Index.column() == 0) {
    const QString Count = Index.data(TCltFolderTreeModel::CountTextRole).toString();
    // Makes room for the count when a column is fitted to its contents: the 8 covers the gap of 6
    // used in paint and leaves 2 to spare.
    if (!Count.isEmpty()) Size.rwidth() += QFontMetrics(Option.font).horizontalAdvance(Count) + 8;
  }
  return Size;
}

// ---- Tree ----------------------------------------------------------------------------------

TCltFolderTree::TCltFolderTree(TFrameFolderTree* Frame, TCltFolderTreeLogic& Logic)
    : QTreeView(Frame), FFrame(Frame), FLogic(Logic) {
  // Model and delegate have this view as their Qt parent and are deleted with it.
  FModel = new TCltFolderTreeModel(Logic, this);
  FDelegate = new TCltFolderTreeDelegate(this);
  setModel(FModel);
  setItemDelegate(FDelegate);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setDragDropMode(QAbstractItemView::DragDrop);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(false);
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& I) {
    if (!FSyncing) FLogic.NodeExpandedByUser(FModel->NodeOf(I), true);
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& I) {
    if (!FSyncing) FLogic.NodeExpandedByUser(FModel->NodeOf(I), false);
  });
}

TCltFolderTreeNode* TCltFolderTree::NodeAt(const QPoint& ViewportPos) const {
  const QModelIndex I = indexAt(ViewportPos);
  return I.isValid() ? FModel->NodeOf(I) : nullptr;
}

// The base class runs first, so that the view has finished its own switch when FocusNode starts
// further work. An invalid current index, as after a reset, leaves the logic's focus alone.
void TCltFolderTree::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QTreeView::currentChanged(Current, Previous);
  if (FSyncing || !Current.isValid()) return;
  FLogic.FocusNode(FModel->NodeOf(Current));
}

void TCltFolderTree::keyPressEvent(QKeyEvent* Event) {
  const int Key = Event->key();
  if (Key == Qt::Key_Escape || Key == Qt::Key_F3) {
    if (FFrame->FViewId == cltViewSearch)
      FFrame->FocusSearch();
    else
      FFrame->FocusFind();
    return;
  }
  // Consumed without reaching QTreeView, so these keys move nothing in the tree; a key event
  // arrives accepted, so the parent widget does not get it either.
  if ((Event->modifiers() & Qt::ControlModifier) && (Key == Qt::Key_Up || Key == Qt::Key_Down)) return;
  if (Key == Qt::Key_Menu) {
    FFrame->AppsKeyDown();
    return;
  }
  QTreeView::keyPressEvent(Event);
}

void TCltFolderTree::mousePressEvent(QMouseEvent* Event) {
  // Cleared before the base class handles the press, because that can change the current index and
  // so reach the logic through currentChanged.
  FLogic.FRightDropping = false;
  QTreeView::mousePressEvent(Event);
}

// In the folder pane a double click drills down into the folder and QTreeView does not expand or
// collapse the row; in other contexts, or beside the rows, Qt's handling applies. The node is
// focused first, so the drill-down works on the focused folder. Exceptions are handled on the spot
// because they must not pass through Qt's event loop.
void TCltFolderTree::mouseDoubleClickEvent(QMouseEvent* Event) {
  TCltFolderTreeNode* Node = NodeAt(Event->position().toPoint());
  if (FLogic.FDisplayContext == zuFolderTreeInView && Node && Node->Folder()) {
    FLogic.FocusNode(Node);
    try {
      Node->Folder()->DrillDown();
    } catch (...) {
      TLumExceptionHandler::Instance().HandleApplicationException();
    }
    return;
  }
  QTreeView::mouseDoubleClickEvent(Event);
}

void TCltFolderTree::focusInEvent(QFocusEvent* Event) {
  QTreeView::focusInEvent(Event);
  if (FFrame->FOnTreeEnter) FFrame->FOnTreeEnter();
}

void TCltFolderTree::keyboardSearch(const QString& Search) {
  static QElapsedTimer Since;
  // Characters typed within the system's input interval are joined: "i" and then "n" looks for
  // "in", but after a longer pause "n" starts a new text.
  if (!Since.isValid() || Since.elapsed() > QApplication::keyboardInputInterval()) FSearchText.clear();
  Since.restart();
  FSearchText += Search;
  const std::u16string Text(reinterpret_cast<const char16_t*>(FSearchText.utf16()), size_t(FSearchText.size()));
  TCltFolderTreeNode* Start = FLogic.FocusedNode();
  // A first character looks past the focused node; a longer text may keep it.
  TCltFolderTreeNode* N = Start && FSearchText.size() > 1 ? Start : FLogic.GetNextFullyVisible(Start ? Start : FLogic.Root());
  // The first round runs from the starting node to the end of the tree, the second from the top,
  // so the search wraps around. If no node matches in either, the focus stays where it is.
  for (int Round = 0; Round < 2; ++Round) {
    for (; N; N = FLogic.GetNextFullyVisible(N))
      if (FLogic.IncrementalSearchCompare(N, Text) == 0) {
        FLogic.FocusNode(N);
        return;
      }
    N = FLogic.GetNextFullyVisible(FLogic.Root());
  }
}

// ---- Drag and drop -------------------------------------------------------------------------

bool TCltFolderTree::AcceptsSource(QObject* Source) const {
  // A null source, which Qt reports for a drag from another application, fails this cast. This
  // tree itself is accepted below, so folders can be dragged within it.
  if (!qobject_cast<QTreeView*>(Source)) return false;
  return Source == this || !qobject_cast<TCltFolderTree*>(Source);
}

TrCltFolderDrop TCltFolderTree::MakeDrop(QObject* Source, Qt::KeyboardModifiers Keys, Qt::MouseButtons Buttons,
                                         Qt::DropAction Proposed) {
  TrCltFolderDrop Drop;
  Drop.Target = this;
  Drop.Source = Source;
  if (Keys & Qt::ShiftModifier) Drop.Shift |= C_CltShiftShift;
  if (Keys & Qt::AltModifier) Drop.Shift |= C_CltShiftAlt;
  if (Keys & Qt::ControlModifier) Drop.Shift |= C_CltShiftCtrl;
  // The folder kinds act at once on a left-button drop and offer the drop menu on a right one.
  if (Buttons & Qt::LeftButton)
    Drop.Shift |= C_CltShiftLeft;
  else if (Buttons & Qt::MiddleButton)
    Drop.Shift |= C_CltShiftMiddle;
  else if (Buttons & Qt::RightButton)
    Drop.Shift |= C_CltShiftRight;
  // This is a proposal: the logic may change Effect in DragOver, and dragMoveEvent reads it back,
  // taking 1 as copy and another value as move.
  Drop.Effect = Proposed == Qt::CopyAction ? 1 : Proposed == Qt::MoveAction ? 2 : 0;
  return Drop;
}

void TCltFolderTree::startDrag(Qt::DropActions Actions) {
  TCltFolderTreeNode* Node = FLogic.FocusedNode();
  // DragAllowed has to answer false for a missing node or one without a folder, because the folder
  // is used below without a further test.
  if (!FLogic.DragAllowed(Node, this)) return;
  auto* Drag = new QDrag(this);
  auto* Data = new QMimeData;
  Data->setData(QStringLiteral("application/x-kepfind-folder"),
                QByteArray::number(Node->Folder()->FolderId));
  // The drag takes over Data here, and Qt disposes of the drag itself after exec, so neither is
  // deleted in this method.
  Drag->setMimeData(Data);
  Drag->exec(Actions & (Qt::CopyAction | Qt::MoveAction), Qt::MoveAction);
}

// Tests just the source. Without acceptance here Qt sends no move events, and it is in those that
// the node under the cursor is checked.
void TCltFolderTree::dragEnterEvent(QDragEnterEvent* Event) {
  if (AcceptsSource(Event->source()))
    Event->acceptProposedAction();
  else
    Event->ignore();
}

void TCltFolderTree::dragMoveEvent(QDragMoveEvent* Event) {
  TCltFolderTreeNode* Target = NodeAt(Event->position().toPoint());
  if (!Target || !AcceptsSource(Event->source())) {
    Event->ignore();
    return;
  }
  TrCltFolderDrop Drop = MakeDrop(Event->source(), Event->modifiers(), Event->buttons(), Event->proposedAction());
  FLogic.DragOver(Target, Drop);
  if (!Drop.Accept) {
    Event->ignore();
    return;
  }
  Event->setDropAction(Drop.Effect == 1 ? Qt::CopyAction : Qt::MoveAction);
  Event->accept();
}

void TCltFolderTree::dropEvent(QDropEvent* Event) {
  TCltFolderTreeNode* Target = NodeAt(Event->position().toPoint());
  if (!AcceptsSource(Event->source())) {
    Event->ignore();
    return;
  }
  TrCltFolderDrop Drop = MakeDrop(Event->source(), Event->modifiers(), Event->buttons(), Event->proposedAction());
  try {
    FLogic.DragDrop(Target, Drop, (Drop.Shift & C_CltShiftRight) != 0);
  } catch (...) {
    TLumExceptionHandler::Instance().HandleApplicationException();
  }
  // The tree itself moves nothing: the catalog's events rearrange it.
  Event->setDropAction(Qt::IgnoreAction);
  // Accepted, so that Qt counts the drop as handled. The ignore action set above keeps a source
  // view with Qt's standard drag from removing its dragged rows, as it would after a move.
  Event->accept();
}
